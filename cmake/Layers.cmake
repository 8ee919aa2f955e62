# SPDX-License-Identifier: MIT
# zorvel_layer() and zorvel_library(): the library's layers as build targets
# (src/CMakeLists.txt lists them).

# Every layer's include folder in the build: <stage>/<layer>/zorvel/<layer> is
# a link to src/zorvel/<layer>, so that a layer's users see its headers by
# their installed names and see no other layer's headers beside them.
set(ZORVEL_LAYER_STAGE ${PROJECT_BINARY_DIR}/layers)
# Generated headers (zorvel/Version.h) live here; the platform layer carries them.
set(ZORVEL_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/generated)
set_property(GLOBAL PROPERTY ZORVEL_LAYERS)
set_property(GLOBAL PROPERTY ZORVEL_LAYER_FILES)
set_property(GLOBAL PROPERTY ZORVEL_PUBLIC_HEADERS)

# zorvel_layer(NAME SOURCES file... HEADERS file... [DETAIL file...]
#              [LINKS layer...] [LIBS external-target...])
#
# Paths are relative to src/zorvel/NAME. HEADERS are installed; DETAIL
# headers (detail/) serve the layer itself and are not. LINKS names the lower
# layers this one uses; LIBS what outside the project it links with (these
# pass on to zorvel::zorvel and its CMake package).
function(zorvel_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;HEADERS;DETAIL;LINKS;LIBS")
  set(dir ${PROJECT_SOURCE_DIR}/src/zorvel/${name})
  set(stage ${ZORVEL_LAYER_STAGE}/${name})
  file(MAKE_DIRECTORY ${stage}/zorvel)
  file(CREATE_LINK ${dir} ${stage}/zorvel/${name} SYMBOLIC)

  set(target zorvel_${name})
  add_library(${target} OBJECT)
  list(TRANSFORM arg_SOURCES PREPEND ${dir}/ OUTPUT_VARIABLE sources)
  list(TRANSFORM arg_HEADERS PREPEND ${stage}/zorvel/${name}/ OUTPUT_VARIABLE headers)
  list(TRANSFORM arg_DETAIL PREPEND ${stage}/zorvel/${name}/ OUTPUT_VARIABLE detail)
  set(base_dirs ${stage})
  if(name STREQUAL platform)
    configure_file(${dir}/Version.h.in ${ZORVEL_GENERATED_INCLUDE}/zorvel/Version.h @ONLY)
    list(APPEND base_dirs ${ZORVEL_GENERATED_INCLUDE})
    list(APPEND headers ${ZORVEL_GENERATED_INCLUDE}/zorvel/Version.h)
  endif()
  target_sources(${target} PRIVATE ${sources}
    PUBLIC FILE_SET HEADERS BASE_DIRS ${base_dirs} FILES ${headers})
  if(detail)
    target_sources(${target} PRIVATE FILE_SET detail TYPE HEADERS BASE_DIRS ${stage} FILES ${detail})
  endif()
  foreach(lower IN LISTS arg_LINKS)
    if(NOT TARGET zorvel_${lower})
      message(FATAL_ERROR "layer ${name} links ${lower}, which is not a layer below it")
    endif()
    target_link_libraries(${target} PUBLIC zorvel_${lower})
  endforeach()
  target_link_libraries(${target} PUBLIC ${arg_LIBS} PRIVATE zorvel_build_options)
  target_compile_features(${target} PUBLIC cxx_std_20)
  # The same objects make the static and the shared library, and a static
  # one may go into a plugin: position-independent always. Only what a public
  # header marks ZORVEL_API is exported from the shared library.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  set_property(GLOBAL APPEND PROPERTY ZORVEL_LAYERS ${name})
  set_property(GLOBAL APPEND PROPERTY ZORVEL_LAYER_LIBS ${arg_LIBS})
  set_property(GLOBAL APPEND PROPERTY ZORVEL_PUBLIC_HEADERS ${headers})
  set_property(GLOBAL APPEND PROPERTY ZORVEL_LAYER_BASE_DIRS ${base_dirs})
  foreach(file IN LISTS arg_SOURCES arg_HEADERS arg_DETAIL)
    set_property(GLOBAL APPEND PROPERTY ZORVEL_LAYER_FILES ${dir}/${file})
  endforeach()
endfunction()

# Fails the configuration while a source or header under src/ is in no
# layer's list: it would be built into nothing, or not installed.
function(zorvel_check_layer_lists)
  get_property(listed GLOBAL PROPERTY ZORVEL_LAYER_FILES)
  file(GLOB_RECURSE present CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/zorvel/*.cpp ${PROJECT_SOURCE_DIR}/src/zorvel/*.h)
  set(missing)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST listed)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
      list(APPEND missing ${rel})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " missing)
    message(FATAL_ERROR "These files are in no layer's list in src/CMakeLists.txt "
      "(SOURCES, HEADERS, or DETAIL for detail/ headers):\n  ${missing}")
  endif()
  foreach(file IN LISTS listed)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "src/CMakeLists.txt lists ${file}, which does not exist")
    endif()
  endforeach()
endfunction()

# zorvel: the library of all layers, the one target in-tree programs and
# consumers (zorvel::zorvel) link. BUILD_SHARED_LIBS chooses its kind; a
# shared build makes the static library beside it (zorvel::zorvel_static),
# from the same objects, for the development package.
function(zorvel_library)
  get_property(layers GLOBAL PROPERTY ZORVEL_LAYERS)
  get_property(libs GLOBAL PROPERTY ZORVEL_LAYER_LIBS)
  get_property(headers GLOBAL PROPERTY ZORVEL_PUBLIC_HEADERS)
  get_property(base_dirs GLOBAL PROPERTY ZORVEL_LAYER_BASE_DIRS)
  list(REMOVE_DUPLICATES libs)
  set(objects)
  foreach(layer IN LISTS layers)
    list(APPEND objects $<TARGET_OBJECTS:zorvel_${layer}>)
  endforeach()

  set(kinds zorvel)
  add_library(zorvel ${objects})
  if(BUILD_SHARED_LIBS)
    add_library(zorvel_static STATIC ${objects})
    set_target_properties(zorvel_static PROPERTIES OUTPUT_NAME zorvel)
    list(APPEND kinds zorvel_static)
  endif()
  add_library(zorvel::zorvel ALIAS zorvel)
  set_target_properties(zorvel PROPERTIES VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  foreach(target IN LISTS kinds)
    target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${base_dirs} FILES ${headers})
    target_link_libraries(${target} PUBLIC ${libs} PRIVATE $<BUILD_INTERFACE:zorvel_build_options>)
    # Its headers are C++20, so are the programs that include them.
    target_compile_features(${target} PUBLIC cxx_std_20)
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  endforeach()
  set(ZORVEL_LIBRARY_TARGETS ${kinds} PARENT_SCOPE)
  set_property(GLOBAL PROPERTY ZORVEL_LIBRARY_TARGETS ${kinds})
endfunction()

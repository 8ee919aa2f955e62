# SPDX-License-Identifier: MIT
# The warnings and instrumentation that every target of this tree is built
# with, as one interface target: each target links zorvel_build_options
# PRIVATE, so nothing is set for the whole directory tree and nothing of it
# reaches a consumer of the installed library. zorvel_check_build_options()
# (at the end of the top-level CMakeLists.txt) names any target that forgot.
add_library(zorvel_build_options INTERFACE)
target_compile_options(zorvel_build_options INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${ZORVEL_WERROR}>:-Werror>)

# Also handed to the programs that the install test builds against this library.
set(ZORVEL_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
if(ZORVEL_SANITIZE)
  target_compile_options(zorvel_build_options INTERFACE ${ZORVEL_SANITIZE_FLAGS})
  target_link_options(zorvel_build_options INTERFACE -fsanitize=address,undefined)
endif()
if(ZORVEL_FUZZ)
  # Every object gets coverage instrumentation; only the fuzz targets link the fuzzer's main.
  # Every report stops the run: a finding that the program survives would
  # otherwise pass unnoticed.
  target_compile_options(zorvel_build_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(zorvel_build_options INTERFACE -fsanitize=address,undefined)
endif()

# zorvel_tree_targets(OUT): every target defined in this tree's folders.
function(zorvel_tree_targets out)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(all)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# zorvel_check_build_options(): every target that compiles code of this tree
# links zorvel_build_options, or configuring stops.
function(zorvel_check_build_options)
  zorvel_tree_targets(targets)
  set(missing)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    if(NOT sources OR sources MATCHES "^\\$<TARGET_OBJECTS")
      continue() # made of other targets' objects only
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links MATCHES "(^|;)zorvel_build_options(;|$)")
      list(APPEND missing ${target})
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "These targets do not link zorvel_build_options (PRIVATE), so they would "
      "build without the project's warnings and sanitizers: ${missing}")
  endif()
endfunction()

# SPDX-License-Identifier: MIT
# zorvel_list_programs(): writes programs.txt in the build folder, one line per
# program this build makes (not the test and fuzz programs), its path relative
# to the build folder. The test of the options every program answers reads
# it, so that a program added later is checked without being named there.
function(zorvel_list_programs)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(lines "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE" AND NOT target MATCHES "^(test|fuzz)_")
        string(APPEND lines "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${PROJECT_BINARY_DIR}>\n")
      endif()
    endforeach()
  endwhile()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/programs.txt CONTENT "${lines}")
endfunction()

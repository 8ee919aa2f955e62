# SPDX-License-Identifier: MIT
# zorvel_list_programs(): writes programs.txt in the build folder, one line per
# program this build makes (not the test and fuzz programs), its path relative
# to the build folder. The test of the options every program answers reads
# it, so that a program added later is checked without being named there.
function(zorvel_list_programs)
  zorvel_tree_targets(targets)
  set(lines "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT target MATCHES "^(test|fuzz)_")
      string(APPEND lines "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${PROJECT_BINARY_DIR}>\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/programs.txt CONTENT "${lines}")
endfunction()

# Run with cmake -P after a test program is linked: writes CTEST_FILE, one
# ctest test per GoogleTest suite of PROGRAM (named after the suite), which
# runs the suite's tests in one process, leaving out those that match
# EXCLUDED (a GoogleTest filter, may be empty; they are tests of their own).
#   -D PROGRAM=<file> -D EXCLUDED=<filter> -D CTEST_FILE=<file> -D TIMEOUT=<s>
foreach(var IN ITEMS PROGRAM CTEST_FILE TIMEOUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "list_test_suites.cmake: ${var} is not set")
  endif()
endforeach()

set(negative "")
if(EXCLUDED)
  set(negative "-${EXCLUDED}")
endif()
set(list_args --gtest_list_tests)
if(negative)
  list(APPEND list_args "--gtest_filter=${negative}")
endif()
execute_process(COMMAND "${PROGRAM}" ${list_args}
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
endif()

# A suite's line starts in the first column and ends its name with a dot
# ("Suite." or "Prefix/Suite."), perhaps followed by a comment; its tests'
# lines are indented. A suite that only had excluded tests is not listed.
# A suite's cost is its number of tests: ctest starts the costly first, so
# that a long suite does not end a run alone (a run of a fresh build has no
# measured times yet).
# One list element a line: the parameters printed in comments may hold the
# characters that split or join CMake list elements, and no name holds them.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE "\\" "/" listing "${listing}")
string(REPLACE "\n" ";" rows "${listing}")
set(lines "")
set(suite "")
set(count 0)
macro(add_suite)
  if(suite)
    string(APPEND lines
           "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*${negative}]==])\n"
           "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT} COST ${count})\n")
  endif()
endmacro()
foreach(row IN LISTS rows)
  if(row MATCHES "^([^ .][^.]*)\\.")
    add_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(count 0)
  elseif(row MATCHES "^  [^ ]")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
add_suite()
file(WRITE "${CTEST_FILE}" "${lines}")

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
string(REGEX MATCHALL "(^|\n)[^ \n][^.\n]*\\." heads "${listing}")
set(lines "")
foreach(head IN LISTS heads)
  string(STRIP "${head}" head)
  string(REGEX REPLACE "\\.$" "" suite "${head}")
  string(APPEND lines
         "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*${negative}]==])\n"
         "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${lines}")

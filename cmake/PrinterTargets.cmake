# printer_add_library(<name> [DEPENDS <targets>...])
# One static library of every .cpp below the calling folder, except program
# entry points (files named *_main.cpp) and subfolders that are libraries of
# their own (they have a CMakeLists.txt). A folder without sources of its own
# gives an interface library that only passes its dependencies on.
function(printer_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  # Every product library, for the layering check (each must have a floor).
  set_property(GLOBAL APPEND PROPERTY PRINTER_PRODUCT_LIBRARIES ${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*_main\\.cpp$")
  file(GLOB_RECURSE sublists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(sublist IN LISTS sublists)
    get_filename_component(subfolder ${sublist} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${subfolder}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS} Threads::Threads)
  endif()
endfunction()

# printer_test_code(<target>): the compile flags of test code. The tests'
# own files take PRINTER_TEST_CXX_FLAGS after the build type's flags, so a
# build can compile them with less optimisation than the product code they
# test (./test.sh: -O0, which halves the compile time of the sanitizer
# build, while the printer and the simulator stay optimised).
function(printer_test_code target)
  if(PRINTER_TEST_CXX_FLAGS)
    separate_arguments(flags UNIX_COMMAND "${PRINTER_TEST_CXX_FLAGS}")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${flags}>)
  endif()
  # The test programs share one precompiled header, which holds only where
  # every program is compiled alike: each takes the thread flag (some get it
  # from their libraries' pkg-config flags, some not), and a header that no
  # longer fits is an error, not a silent slow parse.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-pthread -Winvalid-pch>)
endfunction()

set(PRINTER_LIST_TEST_SUITES ${CMAKE_CURRENT_LIST_DIR}/list_test_suites.cmake)

# printer_add_suite_tests(<program> <excluded gtest filter>)
# One ctest test per GoogleTest suite of the program, the excluded tests left
# out, found once the program is linked. A suite's tests share one process:
# a test program under the sanitizers takes half a second of processor time
# to start and to check for leaks at its end, which, for each of some 2,600
# short tests on its own, was more than the tests themselves took. The
# tests that run in real time stay one ctest test each.
function(printer_add_suite_tests name excluded)
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  add_custom_command(
    TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:${name}>" "-DEXCLUDED=${excluded}"
            "-DCTEST_FILE=${ctest_file}" -DTIMEOUT=600 -P ${PRINTER_LIST_TEST_SUITES}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  # Before the first build the suites are unknown: one test that fails says so.
  file(WRITE ${include_file}
       "if(EXISTS \"${ctest_file}\")\n"
       "  include(\"${ctest_file}\")\n"
       "else()\n"
       "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# printer_add_tests(<name> [DEPENDS <targets>...] [EXCLUDE <files>...]
#                   [SERIAL_TESTS <gtest filter>] [ALONE_TESTS <gtest filter>])
# One GoogleTest program of every .cpp in the calling test folder but the
# EXCLUDE ones (files of a library that other programs link too), compiled in
# unity batches of PRINTER_TEST_UNITY_BATCH_SIZE files. Its tests are one
# ctest test per suite (printer_add_suite_tests) but for these: tests that
# match SERIAL_TESTS (a GoogleTest filter) run in real time against the
# simulator and mostly wait on it: they run beside the others (the simulator
# grants late step commands a grace, see tests/support/mcu_sim.h), a high
# cost starts them first since they are the longest, they carry the label
# "timing" (ctest -LE timing leaves them out), and each may take 600 s, as a
# suite may (the longest take over three minutes of the simulated machine's
# time on an idle machine, and a loaded machine slows them further). Tests
# that match ALONE_TESTS measure the host's own timing (the clock estimate):
# they run alone (RUN_SERIAL) and carry the label "timing" too. Tests that
# match LONG_TESTS are real-time runs like SERIAL_TESTS that walk through a
# whole session of the machine: they get a longer time-out and start before
# all others.
function(printer_add_tests name)
  cmake_parse_arguments(ARG "" "SERIAL_TESTS;ALONE_TESTS;LONG_TESTS" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} test_support GTest::gtest GTest::gmock)
  printer_test_code(${name})
  target_precompile_headers(${name} REUSE_FROM test_support)
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${PRINTER_TEST_UNITY_BATCH_SIZE})
  # A position-independent test program relocates a million pointers (most
  # of them the sanitizer's records of globals) each time it starts, a
  # quarter of its start-up; a test program is never installed.
  target_link_options(${name} PRIVATE -no-pie)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC takes every file of a batch after the first for a header and warns
    # when a type of it uses a file-local one (a fixture in an anonymous
    # namespace, its tests outside): a header shared by several files would
    # break the one-definition rule so, a file of a batch does not.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  set(timed "")
  foreach(filter IN ITEMS ${ARG_SERIAL_TESTS} ${ARG_ALONE_TESTS} ${ARG_LONG_TESTS})
    if(timed)
      set(timed "${timed}:${filter}")
    else()
      set(timed "${filter}")
    endif()
  endforeach()
  printer_add_suite_tests(${name} "${timed}")
  if(ARG_SERIAL_TESTS)
    gtest_discover_tests(${name} TEST_FILTER "${ARG_SERIAL_TESTS}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 600 LABELS timing COST 1000)
  endif()
  if(ARG_LONG_TESTS)
    gtest_discover_tests(${name} TEST_FILTER "${ARG_LONG_TESTS}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 900 LABELS timing COST 2000)
  endif()
  if(ARG_ALONE_TESTS)
    gtest_discover_tests(${name} TEST_FILTER "${ARG_ALONE_TESTS}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 LABELS timing RUN_SERIAL TRUE)
  endif()
endfunction()

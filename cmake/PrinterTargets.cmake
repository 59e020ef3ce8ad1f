# printer_add_library(<name> [DEPENDS <targets>...])
# One static library of every .cpp below the calling folder, except program
# entry points (files named *_main.cpp).
function(printer_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*_main\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} Threads::Threads)
endfunction()

# printer_add_tests(<name> [DEPENDS <targets>...] [LONG_TESTS <gtest filter>])
# One GoogleTest program of every .cpp in the calling test folder. Tests that
# match LONG_TESTS (runs of many seconds) carry the label "long" and a high
# cost, so a parallel ctest starts them first and the others run beside them
# (ctest -LE long leaves them out).
function(printer_add_tests name)
  cmake_parse_arguments(ARG "" "LONG_TESTS" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} test_support GTest::gtest GTest::gmock)
  if(ARG_LONG_TESTS)
    gtest_discover_tests(${name} TEST_FILTER "-${ARG_LONG_TESTS}" DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    gtest_discover_tests(${name} TEST_FILTER "${ARG_LONG_TESTS}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 LABELS long COST 1000)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

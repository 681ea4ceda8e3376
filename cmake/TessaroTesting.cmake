find_package(GTest REQUIRED)

# tessaro_add_tests(<name> SOURCES <files...> LIBS <targets...> [PROCESSORS <n>])
# One GoogleTest executable per folder, registered with CTest test by test. PROCESSORS counts each test as n of
# CTest's parallel slots: tests that load the whole plug-in need about 2 GB under AddressSanitizer, so fewer of them
# run at once.
function(tessaro_add_tests name)
  cmake_parse_arguments(ARG "" "PROCESSORS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  tessaro_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE TESSARO_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 PROCESSORS ${ARG_PROCESSORS})
endfunction()

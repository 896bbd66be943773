# The whole programs run as processes by a GoogleTest harness. The tests that run a program
# under the real clock (lines_e2e_test.cpp) run alone: a program that a loaded machine
# keeps off the processor for longer than its UART's FIFO lasts loses bytes, as a real PC
# would, and the picture would then rightly differ.
find_package(PNG REQUIRED)
function(pc_e2e_tests name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR} ${CMAKE_SOURCE_DIR}/platform/common)
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock PNG::PNG pc_driver_file)
  target_compile_options(${name} PRIVATE ${PC_WARNINGS})
  target_compile_definitions(${name} PRIVATE PC_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(${name} orvane dunvel driver_file)
endfunction()

pc_e2e_tests(e2e_tests ${CMAKE_CURRENT_LIST_DIR}/programs_test.cpp)
pc_discover_tests(e2e_tests TEST_PREFIX "e2e." PROPERTIES TIMEOUT 300)

pc_e2e_tests(e2e_line_tests ${CMAKE_CURRENT_LIST_DIR}/lines_e2e_test.cpp)
pc_discover_tests(e2e_line_tests TEST_PREFIX "e2e." PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)

# The real clock with every core of the host busy and the program stopped for 2 s: alone,
# so that its load disturbs no other test.
pc_e2e_tests(e2e_trailing_tests ${CMAKE_CURRENT_LIST_DIR}/trailing_e2e_test.cpp)
add_dependencies(e2e_trailing_tests filtersim)
pc_discover_tests(e2e_trailing_tests TEST_PREFIX "e2e." PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)

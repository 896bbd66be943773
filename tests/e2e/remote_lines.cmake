# Remote serial ports against ser2net and socat, under the real clock, alone (see
# programs.cmake); the driver's own transmit test runs inside the test process.
pc_e2e_tests(e2e_remote_tests ${CMAKE_CURRENT_LIST_DIR}/remote_lines_e2e_test.cpp)
target_include_directories(e2e_remote_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/uart)
target_link_libraries(e2e_remote_tests PRIVATE uart vpc)
pc_discover_tests(e2e_remote_tests TEST_PREFIX "e2e." PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)

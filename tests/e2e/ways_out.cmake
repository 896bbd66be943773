# Every way out of the program (keys, signals, failed graphics, a bad line setting, a lost
# display server, a destroyed window) leaves the terminal, a host serial port and a pty link as they were.
add_test(NAME e2e.ways_out COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ways_out.sh $<TARGET_FILE:orvane> $<TARGET_FILE:filtersim>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.ways_out PROPERTIES TIMEOUT 180)

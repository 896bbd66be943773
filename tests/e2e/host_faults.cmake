# Faults of the host under a running program: peers that go, a device program that exits,
# a recording cut while replayed; the program keeps going, says so, and does not spin.
add_test(NAME e2e.host_faults COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_faults.sh $<TARGET_FILE:orvane> $<TARGET_FILE:filtersim>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.host_faults PROPERTIES TIMEOUT 120)

# Files, locks, pipes and signals under abuse: one row per case, each with its exit status,
# its message and what must be left behind.
add_test(NAME e2e.abuse COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/abuse.sh $<TARGET_FILE:orvane> $<TARGET_FILE:filtersim>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.abuse PROPERTIES TIMEOUT 240)

# The presenters' modules: what the programs map before one is chosen, that every program
# loads every module, that no module holds a copy of the core, and a program without them.
add_test(NAME e2e.modules COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/modules_test.sh ${CMAKE_BINARY_DIR}
         $<TARGET_FILE:vpc_core> $<TARGET_FILE:orvane> $<TARGET_FILE:dunvel> $<TARGET_FILE:presenter_demo>)
set_tests_properties(e2e.modules PROPERTIES TIMEOUT 120)

add_test(NAME e2e.command_line COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/command_line.sh ${CMAKE_BINARY_DIR})

# The programs from any folder, from the build tree and installed (cmake --install): the
# driver file found in the current folder first, else the one that came with the program.
add_test(NAME e2e.anywhere COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/anywhere_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.anywhere PROPERTIES TIMEOUT 120)

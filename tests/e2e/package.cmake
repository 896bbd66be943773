# The Debian package: made from the build tree with CPack in a folder of its own, what it
# holds, its control fields, its programs run unpacked, and lintian; and the tools' bash
# completion against their --help.
add_test(NAME package.deb COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_test.sh deb ${CMAKE_BINARY_DIR})
set_tests_properties(package.deb PROPERTIES TIMEOUT 600)
add_test(NAME package.completion COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_test.sh completion ${CMAKE_BINARY_DIR})
set_tests_properties(package.completion PROPERTIES TIMEOUT 120)

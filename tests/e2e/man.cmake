# The manual pages: each renders without a warning as installed and as written (man, groff,
# mandoc); orvane.1's settings are the virtual PC's, with the README's defaults; each tool's
# page has the options its --help lists.
foreach(case lint settings options)
  add_test(NAME man.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/man_test.sh ${case} ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(man.${case} PROPERTIES TIMEOUT 120)
endforeach()

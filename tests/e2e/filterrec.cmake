# The recordings tool as its users meet it: --help and usage errors, what info counts of the
# programs' own recordings (against their summary), cut and cat giving back the very
# recording, version 1, refusals that leave the older output as it was, and a signal.
foreach(case help recorded refusals interrupted)
  add_test(NAME filterrec.e2e.${case} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/filterrec_test.sh ${case} ${CMAKE_BINARY_DIR})
  set_tests_properties(filterrec.e2e.${case} PROPERTIES TIMEOUT 60)
endforeach()

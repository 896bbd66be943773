# The tools as their users meet them: --help and bad arguments, filtersim on a terminal and
# across a port that goes away and comes back, lsserial on a copy of a current kernel's sysfs.
foreach(case help filtersim_terminal filtersim_port_returns filtersim_blocked_ends lsserial_sysfs)
  add_test(NAME tools.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tools_test.sh ${case} ${CMAKE_BINARY_DIR})
  set_tests_properties(tools.${case} PROPERTIES TIMEOUT 60)
endforeach()

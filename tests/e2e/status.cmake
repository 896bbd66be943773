# What the programs say of their line: the summary at the end, nothing where no port was
# opened, the note for an empty port, the window's title, the terminal's status row and its
# notes, and PC_KEYS=idle alike under both clocks.
foreach(case summary quiet empty_port idle_real window terminal note_times missing_hardware)
  add_test(NAME status.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/status_test.sh ${case} ${CMAKE_BINARY_DIR}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(status.${case} PROPERTIES TIMEOUT 90)
endforeach()

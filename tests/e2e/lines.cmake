# The lines' tools and settings, as processes: the device simulator to standard output,
# through a pty and over TCP (read back with socat), the port lister, and a bad PC_COMn
# setting ending the program with status 2 and one line on standard error.
set(LINES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/lines_tools.sh)
foreach(case bad_setting stdout pty tcp_listen tcp_connect lsserial)
  add_test(NAME lines.${case}
           COMMAND bash ${LINES_SCRIPT} ${case} $<TARGET_FILE:filtersim> $<TARGET_FILE:lsserial> $<TARGET_FILE:orvane>)
  set_tests_properties(lines.${case} PROPERTIES TIMEOUT 30)
endforeach()

# Every surface against peers that mean harm, one row an attack: the browser view's floods of
# request line, headers and body, ranges, trickling and idle connections, other origins,
# HTTP/1.0 streams, viewers that leave or take nothing; telnet storms and a raw stream behind
# rfc2217; a tap out of descriptors, written to, at another program's busy socket, read
# half-closed; a processor that cannot keep up; filtersim on a pty nobody reads; outputs
# that name the replayed file or one another. Memory stays bounded, the program ends within
# a second of its key or SIGTERM, every batch sent is drawn and nothing is left behind.
add_test(NAME e2e.attack COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/attack_test.py $<TARGET_FILE:orvane>
                                 $<TARGET_FILE:filtersim>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.attack PROPERTIES TIMEOUT 240 ENVIRONMENT "SANITIZED_BUILD=${PC_SANITIZE}")

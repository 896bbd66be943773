# The live screen in headless Chromium: pages that follow the screen with what explains it
# beside them, three at once, the PNG and the status they serve, the page of a program that
# ends, falls silent or is killed, loopback by default, and bad PC_VIEW values.
add_test(NAME e2e.view COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/view_test.py $<TARGET_FILE:orvane>
                               $<TARGET_FILE:dunvel>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.view PROPERTIES TIMEOUT 240)

# The view against clients that mean harm: floods of request line, headers and body, ranges,
# trickling and idle connections, other origins, HTTP/1.0 streams, viewers that leave or
# take nothing; memory stays bounded, a viewer is still served and SIGTERM ends the program
# within a second.
add_test(NAME e2e.view_attack COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/view_attack_test.py $<TARGET_FILE:orvane>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.view_attack PROPERTIES TIMEOUT 300 ENVIRONMENT "SANITIZED_BUILD=${PC_SANITIZE}")

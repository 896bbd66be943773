# The live screen in headless Chromium: pages that follow the screen with what explains it
# beside them, three at once, the PNG and the status they serve, the page of a program that
# ends, falls silent or is killed, loopback by default, and bad PC_VIEW values.
add_test(NAME e2e.view COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/view_test.py $<TARGET_FILE:orvane>
                               $<TARGET_FILE:dunvel>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.view PROPERTIES TIMEOUT 240)

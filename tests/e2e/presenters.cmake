# The presenters, driven by a small program of our own inside the virtual PC: a real SDL
# window under Xvfb, and the terminal presenter inside tmux.
# It sits beside the programs, where the presenters' modules are.
add_vpc_program(presenter_demo ${CMAKE_CURRENT_LIST_DIR}/presenter_demo.cpp ${CMAKE_SOURCE_DIR}/platform/host/main.cpp)
set_target_properties(presenter_demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_compile_definitions(presenter_demo PRIVATE VARIANT_ORVANE)  # its batches are orvane's
target_compile_options(presenter_demo PRIVATE ${PC_WARNINGS})
add_dependencies(presenter_demo driver_file)

add_test(NAME e2e.window COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/window_test.sh $<TARGET_FILE:presenter_demo>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
add_test(NAME e2e.terminal COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/terminal_test.sh $<TARGET_FILE:presenter_demo>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.window e2e.terminal PROPERTIES TIMEOUT 120)

# SVGA256.BGI, written next to the programs.
add_executable(make_driver_file ${CMAKE_CURRENT_LIST_DIR}/make_driver_file.cpp)
target_link_libraries(make_driver_file PRIVATE pc_driver_file)
target_compile_options(make_driver_file PRIVATE ${PC_WARNINGS})
set_target_properties(make_driver_file PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/SVGA256.BGI
  COMMAND make_driver_file ${CMAKE_BINARY_DIR}/SVGA256.BGI
  DEPENDS make_driver_file
  COMMENT "Writing SVGA256.BGI")
add_custom_target(driver_file ALL DEPENDS ${CMAKE_BINARY_DIR}/SVGA256.BGI)
target_link_libraries(make_driver_file PRIVATE pc_version)

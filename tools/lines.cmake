# The lines' tools: the device simulator and the serial-port lister.
add_executable(filtersim ${CMAKE_CURRENT_LIST_DIR}/filtersim.cpp)
target_link_libraries(filtersim PRIVATE vpc_core)
target_compile_options(filtersim PRIVATE ${PC_WARNINGS})
set_target_properties(filtersim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_executable(lsserial ${CMAKE_CURRENT_LIST_DIR}/lsserial.cpp)
target_link_libraries(lsserial PRIVATE vpc_core)
target_compile_options(lsserial PRIVATE ${PC_WARNINGS})
set_target_properties(lsserial PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(filtersim PRIVATE pc_version)
target_link_libraries(lsserial PRIVATE pc_version)

# filterrec: the tool for recordings (info, cut, cat, export, render).
file(GLOB FILTERREC_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/filterrec/*.cpp)
add_executable(filterrec ${FILTERREC_SOURCES})
target_include_directories(filterrec PRIVATE ${CMAKE_CURRENT_LIST_DIR}/filterrec)
target_link_libraries(filterrec PRIVATE vpc_core)  # libpng and zlib come with the core
target_compile_options(filterrec PRIVATE ${PC_WARNINGS})
set_target_properties(filterrec PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

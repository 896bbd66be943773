# filterrec: the tool for recordings (info, cut, cat, export, render). Its parts are a library
# of their own, so that the tests reach them through the code.
file(GLOB FILTERREC_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/filterrec/*.cpp)
list(REMOVE_ITEM FILTERREC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/filterrec/main.cpp)
add_library(filterrec_parts STATIC ${FILTERREC_SOURCES})
target_include_directories(filterrec_parts PUBLIC ${CMAKE_CURRENT_LIST_DIR}/filterrec)
target_link_libraries(filterrec_parts PUBLIC vpc_core)  # libpng and zlib come with the core
target_compile_options(filterrec_parts PRIVATE ${PC_WARNINGS})
add_executable(filterrec ${CMAKE_CURRENT_LIST_DIR}/filterrec/main.cpp)
target_link_libraries(filterrec PRIVATE filterrec_parts)
target_compile_options(filterrec PRIVATE ${PC_WARNINGS})
set_target_properties(filterrec PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(filterrec PRIVATE pc_version)

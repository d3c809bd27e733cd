# The move that puts saved files in place. It needs no window, so the service's tests and the test
# server link it as well as the editor.
add_library(sorvinta_move STATIC ${CMAKE_SOURCE_DIR}/host/move.cpp)
target_include_directories(sorvinta_move PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(sorvinta_move PRIVATE sorvinta_warnings)

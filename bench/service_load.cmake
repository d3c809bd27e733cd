# The service under stuck connections: a plain program (not Google Benchmark), run by bench/run.sh.
if(TARGET sorvinta_service)
  add_executable(service_load_bench "${CMAKE_CURRENT_LIST_DIR}/service_load_bench.cpp")
  target_link_libraries(service_load_bench PRIVATE sorvinta_service sorvinta_warnings)
endif()

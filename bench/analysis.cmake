# The analyses natively (loop search, tempo, loudness beside libebur128's); the same calls
# through the WebAssembly module are timed by analysis_bench.js.
find_package(PkgConfig REQUIRED)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
add_executable(sorvinta_analysis_bench analysis_bench.cpp)
target_link_libraries(sorvinta_analysis_bench PRIVATE sorvinta_core sorvinta_warnings benchmark::benchmark
                                                      PkgConfig::EBUR128)
target_compile_options(sorvinta_analysis_bench PRIVATE -O2)

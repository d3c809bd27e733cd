# The analyses natively (loop search, tempo, loudness beside libebur128's); the same calls
# through the WebAssembly module are timed by analysis_bench.js.
find_package(PkgConfig REQUIRED)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
add_executable(sorvinta_analysis_bench analysis_bench.cpp)
target_link_libraries(sorvinta_analysis_bench PRIVATE sorvinta_core sorvinta_warnings benchmark::benchmark
                                                      PkgConfig::EBUR128)
target_compile_options(sorvinta_analysis_bench PRIVATE -O2)
# The song loop search on real music (bench/songloop.sh makes the files and the list).
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
add_executable(songloop_bench songloop_bench.cpp)
target_link_libraries(songloop_bench PRIVATE sorvinta_core sorvinta_warnings PkgConfig::SNDFILE)
target_compile_options(songloop_bench PRIVATE -O2)

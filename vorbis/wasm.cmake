# The Vorbis encoder module over libogg and libvorbis, which cmake/WasmLibraries.cmake builds
# from Debian's source packages.
include("${CMAKE_SOURCE_DIR}/cmake/WasmLibraries.cmake")

# The module: the glue's functions and the allocator, nothing else. The page's worker hands it
# the .wasm bytes (`wasmBinary`), so nothing is fetched; DYNAMIC_EXECUTION=0 for the page's CSP.
add_executable(sorvinta_vorbis_wasm encoder.c)
target_include_directories(sorvinta_vorbis_wasm PRIVATE "${CMAKE_SOURCE_DIR}")
target_link_libraries(sorvinta_vorbis_wasm PRIVATE sorvinta_wasm_vorbis sorvinta_warnings)
target_compile_options(sorvinta_vorbis_wasm PRIVATE -O2)
target_link_options(sorvinta_vorbis_wasm PRIVATE
  -O2
  -sMODULARIZE=1 -sEXPORT_NAME=SorvintaVorbis
  -sENVIRONMENT=web,worker,node
  -sDYNAMIC_EXECUTION=0
  -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB
  -sFILESYSTEM=0
  "-sEXPORTED_FUNCTIONS=[_encNew,_encBuffer,_encWrote,_encFinish,_encOutput,_encOutputSize,_encDrain,_encFree]"
  -g0)
set_target_properties(sorvinta_vorbis_wasm PROPERTIES
  OUTPUT_NAME sorvinta-vorbis
  SUFFIX ".js"
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/vorbis")

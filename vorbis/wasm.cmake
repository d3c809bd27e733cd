# libogg and libvorbis for the WebAssembly encoder module, from the source packages Debian
# bookworm ships (libogg 1.3.5-3, libvorbis 1.3.7-1), fetched through apt and checked against
# the SHA-256 of their .dsc (cmake/DebianSource.cmake).
include("${CMAKE_SOURCE_DIR}/cmake/DebianSource.cmake")
sorvinta_debian_source(libogg libogg libogg_1.3.5.orig.tar.xz
  c4d91be36fc8e54deae7575241e03f4211eb102afb3fc0775fbbc1b740016705 ogg_dir)
sorvinta_debian_source(libvorbis libvorbis libvorbis_1.3.7.orig.tar.gz
  0e982409a9c3fc82ee06e08205b1355e5c6aa4c36bca58146ef399621b0ce5ab vorbis_dir)

# libogg's configure writes config_types.h; with <stdint.h> the types are fixed.
set(ogg_generated "${CMAKE_CURRENT_BINARY_DIR}/ogg-include")
file(WRITE "${ogg_generated}/ogg/config_types.h"
  "#ifndef __CONFIG_TYPES_H__\n#define __CONFIG_TYPES_H__\n#include <stdint.h>\n"
  "typedef int16_t ogg_int16_t;\ntypedef uint16_t ogg_uint16_t;\ntypedef int32_t ogg_int32_t;\n"
  "typedef uint32_t ogg_uint32_t;\ntypedef int64_t ogg_int64_t;\ntypedef uint64_t ogg_uint64_t;\n#endif\n")

# Third-party code: built as it comes, without the project's warnings.
add_library(sorvinta_wasm_ogg STATIC "${ogg_dir}/src/framing.c" "${ogg_dir}/src/bitwise.c")
target_include_directories(sorvinta_wasm_ogg PUBLIC "${ogg_dir}/include" "${ogg_generated}")
target_compile_options(sorvinta_wasm_ogg PRIVATE -O2 -w)

set(vorbis_sources analysis bitrate block codebook envelope floor0 floor1 info lookup lpc lsp mapping0 mdct psy
    registry res0 sharedbook smallft synthesis vorbisenc window)
list(TRANSFORM vorbis_sources PREPEND "${vorbis_dir}/lib/")
list(TRANSFORM vorbis_sources APPEND ".c")
add_library(sorvinta_wasm_vorbis STATIC ${vorbis_sources})
target_include_directories(sorvinta_wasm_vorbis PUBLIC "${vorbis_dir}/include" PRIVATE "${vorbis_dir}/lib")
target_link_libraries(sorvinta_wasm_vorbis PUBLIC sorvinta_wasm_ogg)
target_compile_options(sorvinta_wasm_vorbis PRIVATE -O2 -w)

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

# The C libraries of the WebAssembly tree, from the source packages Debian bookworm ships:
# libogg 1.3.5-3 and libvorbis 1.3.7-1 (the Vorbis encoder module, and vorbisfile for the
# core's decoder), flac 1.4.2+ds-2 (libFLAC) and mpg123 1.31.2-1+deb12u1 (libmpg123) for the
# core's decoders. The upstream tarballs are fetched once from deb.debian.org into a cache
# outside the build trees, so a fresh build tree (or a machine without network, once the cache
# is filled) builds again; every use checks the tarball against the SHA-256 that Debian's .dsc
# of that version lists, so no unchecked code is ever compiled. Every fetch is in this file.
include_guard(GLOBAL)
set(SORVINTA_SOURCE_CACHE "${CMAKE_SOURCE_DIR}/.cache/sources" CACHE PATH
    "Where downloaded third-party source tarballs are kept")

set(sorvinta_ogg_tarball libogg_1.3.5.orig.tar.xz)
set(sorvinta_ogg_url "https://deb.debian.org/debian/pool/main/libo/libogg/${sorvinta_ogg_tarball}")
set(sorvinta_ogg_sha256 c4d91be36fc8e54deae7575241e03f4211eb102afb3fc0775fbbc1b740016705)
set(sorvinta_vorbis_tarball libvorbis_1.3.7.orig.tar.gz)
set(sorvinta_vorbis_url "https://deb.debian.org/debian/pool/main/libv/libvorbis/${sorvinta_vorbis_tarball}")
set(sorvinta_vorbis_sha256 0e982409a9c3fc82ee06e08205b1355e5c6aa4c36bca58146ef399621b0ce5ab)
set(sorvinta_flac_tarball flac_1.4.2+ds.orig.tar.xz)
set(sorvinta_flac_url "https://deb.debian.org/debian/pool/main/f/flac/${sorvinta_flac_tarball}")
set(sorvinta_flac_sha256 47274ac8fcb1f0e6caa91d29f943925d7a40c0a3f6357c3275773bdb1ee46638)
set(sorvinta_mpg123_tarball mpg123_1.31.2.orig.tar.bz2)
set(sorvinta_mpg123_url "https://deb.debian.org/debian/pool/main/m/mpg123/${sorvinta_mpg123_tarball}")
set(sorvinta_mpg123_sha256 b17f22905e31f43b6b401dfdf6a71ed11bb7d056f68db449d70b9f9ae839c7de)

# The tarball in the cache, downloaded when missing, and unpacked into the build tree.
function(sorvinta_fetch name tarball url sha256 out_dir)
  set(path "${SORVINTA_SOURCE_CACHE}/${tarball}")
  if(EXISTS "${path}")
    file(SHA256 "${path}" have)
    if(NOT have STREQUAL sha256)
      message(FATAL_ERROR "${path} does not have the SHA-256 Debian lists (${sha256}); remove it to fetch it again")
    endif()
  else()
    file(MAKE_DIRECTORY "${SORVINTA_SOURCE_CACHE}")
    message(STATUS "Fetching ${url}")
    # Downloaded beside its final name and moved only once its hash is right.
    file(DOWNLOAD "${url}" "${path}.part" EXPECTED_HASH SHA256=${sha256} STATUS status TLS_VERIFY ON)
    list(GET status 0 code)
    if(NOT code EQUAL 0)
      file(REMOVE "${path}.part")
      message(FATAL_ERROR "Could not fetch ${url}: ${status}")
    endif()
    file(RENAME "${path}.part" "${path}")
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/src-${name}")
  if(NOT EXISTS "${dir}/.unpacked-${sha256}")
    file(REMOVE_RECURSE "${dir}")
    file(ARCHIVE_EXTRACT INPUT "${path}" DESTINATION "${dir}")
    file(TOUCH "${dir}/.unpacked-${sha256}")
  endif()
  file(GLOB top LIST_DIRECTORIES true "${dir}/${name}-*")
  set(${out_dir} "${top}" PARENT_SCOPE)
endfunction()

sorvinta_fetch(libogg ${sorvinta_ogg_tarball} ${sorvinta_ogg_url} ${sorvinta_ogg_sha256} ogg_dir)
sorvinta_fetch(libvorbis ${sorvinta_vorbis_tarball} ${sorvinta_vorbis_url} ${sorvinta_vorbis_sha256} vorbis_dir)
sorvinta_fetch(flac ${sorvinta_flac_tarball} ${sorvinta_flac_url} ${sorvinta_flac_sha256} flac_dir)
sorvinta_fetch(mpg123 ${sorvinta_mpg123_tarball} ${sorvinta_mpg123_url} ${sorvinta_mpg123_sha256} mpg123_dir)

# Third-party code: built as it comes, without the project's warnings.

# libogg's configure writes config_types.h; with <stdint.h> the types are fixed.
set(ogg_generated "${CMAKE_CURRENT_BINARY_DIR}/ogg-include")
file(WRITE "${ogg_generated}/ogg/config_types.h"
  "#ifndef __CONFIG_TYPES_H__\n#define __CONFIG_TYPES_H__\n#include <stdint.h>\n"
  "typedef int16_t ogg_int16_t;\ntypedef uint16_t ogg_uint16_t;\ntypedef int32_t ogg_int32_t;\n"
  "typedef uint32_t ogg_uint32_t;\ntypedef int64_t ogg_int64_t;\ntypedef uint64_t ogg_uint64_t;\n#endif\n")
add_library(sorvinta_wasm_ogg STATIC "${ogg_dir}/src/framing.c" "${ogg_dir}/src/bitwise.c")
target_include_directories(sorvinta_wasm_ogg SYSTEM PUBLIC "${ogg_dir}/include" "${ogg_generated}")
target_compile_options(sorvinta_wasm_ogg PRIVATE -O2 -w)

set(vorbis_sources analysis bitrate block codebook envelope floor0 floor1 info lookup lpc lsp mapping0 mdct psy
    registry res0 sharedbook smallft synthesis vorbisenc window)
list(TRANSFORM vorbis_sources PREPEND "${vorbis_dir}/lib/")
list(TRANSFORM vorbis_sources APPEND ".c")
add_library(sorvinta_wasm_vorbis STATIC ${vorbis_sources})
target_include_directories(sorvinta_wasm_vorbis SYSTEM PUBLIC "${vorbis_dir}/include" PRIVATE "${vorbis_dir}/lib")
target_link_libraries(sorvinta_wasm_vorbis PUBLIC sorvinta_wasm_ogg)
target_compile_options(sorvinta_wasm_vorbis PRIVATE -O2 -w)

add_library(sorvinta_wasm_vorbisfile STATIC "${vorbis_dir}/lib/vorbisfile.c")
target_include_directories(sorvinta_wasm_vorbisfile PRIVATE "${vorbis_dir}/lib")
target_link_libraries(sorvinta_wasm_vorbisfile PUBLIC sorvinta_wasm_vorbis)
target_compile_options(sorvinta_wasm_vorbisfile PRIVATE -O2 -w)

# libFLAC's decoder in portable C (its configure step is replaced by wasm/flac-config.h).
set(flac_sources bitmath bitreader cpu crc fixed float format lpc md5 memory metadata_object stream_decoder)
list(TRANSFORM flac_sources PREPEND "${flac_dir}/src/libFLAC/")
list(TRANSFORM flac_sources APPEND ".c")
set(flac_config "${CMAKE_CURRENT_BINARY_DIR}/flac-config")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wasm/flac-config.h" "${flac_config}/config.h" COPYONLY)
add_library(sorvinta_wasm_flac STATIC ${flac_sources})
target_include_directories(sorvinta_wasm_flac SYSTEM PUBLIC "${flac_dir}/include"
                           PRIVATE "${flac_config}" "${flac_dir}/src/libFLAC/include")
target_compile_definitions(sorvinta_wasm_flac PUBLIC FLAC__NO_DLL PRIVATE HAVE_CONFIG_H)
target_compile_options(sorvinta_wasm_flac PRIVATE -O2 -w)

# libmpg123's generic decoder with float output (wasm/mpg123-config.h for its configure step).
set(mpg123_sources parse frame format dct64 equalizer id3 optimize readers tabinit libmpg123 index layer1 layer2
    layer3 synth_real stringbuf feature)
list(TRANSFORM mpg123_sources PREPEND "${mpg123_dir}/src/libmpg123/")
list(TRANSFORM mpg123_sources APPEND ".c")
set(mpg123_config "${CMAKE_CURRENT_BINARY_DIR}/mpg123-config")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wasm/mpg123-config.h" "${mpg123_config}/config.h" COPYONLY)
file(READ "${mpg123_dir}/configure.ac" mpg123_configure)
string(REGEX MATCH "API_VERSION=([0-9]+)" _ "${mpg123_configure}")
set(API_VERSION ${CMAKE_MATCH_1})
set(PACKAGE_VERSION 1.31.2)
set(BUILD_NO_LARGENAME 1)
set(INCLUDE_STDLIB_H "#include <stdlib.h>")
set(INCLUDE_SYS_TYPE_H "#include <sys/types.h>")
configure_file("${mpg123_dir}/src/libmpg123/mpg123.h.in" "${mpg123_config}/mpg123.h" @ONLY)
configure_file("${mpg123_dir}/src/libmpg123/fmt123.h" "${mpg123_config}/fmt123.h" COPYONLY)
add_library(sorvinta_wasm_mpg123 STATIC ${mpg123_sources} "${mpg123_dir}/src/compat/compat.c"
                                        "${mpg123_dir}/src/compat/compat_str.c")
target_include_directories(sorvinta_wasm_mpg123 SYSTEM PUBLIC "${mpg123_config}"
                           PRIVATE "${mpg123_dir}/src" "${mpg123_dir}/src/libmpg123" "${mpg123_dir}/src/compat")
target_compile_options(sorvinta_wasm_mpg123 PRIVATE -O2 -w)

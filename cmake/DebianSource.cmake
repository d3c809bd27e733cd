# Third-party sources for the WebAssembly builds: the upstream tarball of a Debian source
# package, fetched by apt's own client from the archive this machine is configured with
# (tools/apt-source.sh), kept in a cache outside the build trees so a fresh build tree, or a
# machine without network once the cache is filled, builds again. Every use checks the tarball
# against the SHA-256 that Debian's .dsc of the pinned version lists, so no unchecked code is
# ever compiled.
set(SORVINTA_SOURCE_CACHE "${CMAKE_SOURCE_DIR}/.cache/sources" CACHE PATH
    "Where fetched third-party source tarballs are kept")

# sorvinta_debian_source(<name> <source-package> <tarball> <sha256> <out-var>): unpacks the
# tarball into the build tree and sets <out-var> to its top folder (<name>-*).
function(sorvinta_debian_source name package tarball sha256 out_dir)
  set(path "${SORVINTA_SOURCE_CACHE}/${tarball}")
  if(NOT EXISTS "${path}")
    message(STATUS "Fetching the source package ${package} (${tarball}) through apt")
    execute_process(
      COMMAND bash "${CMAKE_SOURCE_DIR}/tools/apt-source.sh" "${package}" "${tarball}"
              "${SORVINTA_SOURCE_CACHE}" "${SORVINTA_SOURCE_CACHE}/apt"
      RESULT_VARIABLE code OUTPUT_VARIABLE part OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT code EQUAL 0)
      message(FATAL_ERROR "Could not fetch ${tarball} (the reason is above); nothing was fetched from anywhere else")
    endif()
    # Moved to its final name only once its hash is right.
    file(SHA256 "${part}" have)
    if(NOT have STREQUAL sha256)
      file(REMOVE "${part}")
      message(FATAL_ERROR "apt fetched ${tarball} with SHA-256 ${have}, not the pinned ${sha256}")
    endif()
    file(RENAME "${part}" "${path}")
  endif()
  file(SHA256 "${path}" have)
  if(NOT have STREQUAL sha256)
    message(FATAL_ERROR "${path} does not have the SHA-256 Debian lists (${sha256}); remove it to fetch it again")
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

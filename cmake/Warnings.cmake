# sorvinta_warnings: the one set of compiler warnings for every C and C++ target of the project
# (native tree, WebAssembly tree and the fuzz targets' own project). Link it PRIVATE:
#   target_link_libraries(<target> PRIVATE sorvinta_warnings)
# Third-party headers come from imported targets or system folders and are therefore system
# includes: their warnings never show up here.
#
# SORVINTA_WERROR makes every warning an error. It is on by default where the environment sets
# CI (the CI runs `CI=true bash .ci/run`), off for developers, who get the same warnings without
# a stopped build.
include_guard(GLOBAL)
get_filename_component(sorvinta_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  set(sorvinta_werror_default ON)
else()
  set(sorvinta_werror_default OFF)
endif()
# The default follows CI at every configure, so a build folder made without CI turns -Werror on
# when CI runs in it later; a value set by hand that differs from the default stays.
if(NOT DEFINED SORVINTA_WERROR OR SORVINTA_WERROR STREQUAL "${SORVINTA_WERROR_DEFAULT}")
  set(SORVINTA_WERROR ${sorvinta_werror_default} CACHE BOOL
      "Treat compiler warnings as errors (default: on when CI is set)" FORCE)
endif()
set(SORVINTA_WERROR_DEFAULT ${sorvinta_werror_default} CACHE INTERNAL "The default SORVINTA_WERROR last took")

# Folders whose warnings do not stop the build yet, even with SORVINTA_WERROR: they still have
# warnings to clear. Remove a folder once it builds clean, so its warnings become errors too.
# Folders are relative to the repository root.
set(sorvinta_werror_pending)

if(NOT TARGET sorvinta_warnings)
  add_library(sorvinta_warnings INTERFACE)
endif()

# Chosen for the faults they find in this code: values that do not fit where they are stored
# (sample bytes, frame counts, 64-bit sizes into 32-bit fields), names hidden by an inner
# declaration, format strings, switch fall-through, and classes deleted through a base pointer.
set(sorvinta_c_cxx_warnings
  -Wall -Wextra -Wpedantic
  -Wshadow
  -Wconversion -Wsign-conversion
  -Wcast-qual
  -Wformat=2
  -Wundef)
set(sorvinta_cxx_warnings
  -Wnon-virtual-dtor
  -Woverloaded-virtual
  -Wextra-semi)
set(sorvinta_gcc_warnings
  -Wduplicated-cond -Wduplicated-branches -Wlogical-op)

target_compile_options(sorvinta_warnings INTERFACE
  "$<$<COMPILE_LANGUAGE:C,CXX>:${sorvinta_c_cxx_warnings}>"
  "$<$<COMPILE_LANGUAGE:CXX>:${sorvinta_cxx_warnings}>"
  "$<$<OR:$<COMPILE_LANG_AND_ID:C,GNU>,$<COMPILE_LANG_AND_ID:CXX,GNU>>:${sorvinta_gcc_warnings}>")

# A tree built with the sanitizers (SORVINTA_SANITIZE) keeps its warnings as warnings: the
# instrumentation misleads GCC's flow analysis, and the same code is judged in the other trees.
if(SORVINTA_WERROR AND NOT SORVINTA_SANITIZE)
  # -Werror for every consumer outside the pending folders (matched by the consumer's folder).
  set(pending_condition "0")
  foreach(dir IN LISTS sorvinta_werror_pending)
    set(pending_condition
        "$<OR:${pending_condition},$<PATH:IS_PREFIX,NORMALIZE,${sorvinta_root}/${dir},$<TARGET_PROPERTY:SOURCE_DIR>>>")
  endforeach()
  target_compile_options(sorvinta_warnings INTERFACE
    "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:${pending_condition}>>:-Werror>")
endif()

# The facts C++ and the page share (facts/*.json) as a C++ header, sorvinta/facts.h, made when
# CMake configures (again whenever one of the files changes). Link sorvinta_facts to include it.
# The repository root is this file's folder's parent, so projects of their own (the fuzz targets)
# include it the same way.
get_filename_component(_facts_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
find_program(SORVINTA_NODE_FOR_FACTS node REQUIRED)
set(_facts_inputs "${_facts_root}/facts/facts.json" "${_facts_root}/facts/connection.json"
                  "${_facts_root}/tools/facts.mjs" "${_facts_root}/tools/assemble-page.mjs"
                  "${_facts_root}/page/dictionary.tsv")
set(_facts_header "${CMAKE_BINARY_DIR}/generated/sorvinta/facts.h")
execute_process(
  COMMAND "${SORVINTA_NODE_FOR_FACTS}" "${_facts_root}/tools/facts.mjs" --cpp "${_facts_header}"
  RESULT_VARIABLE _facts_result ERROR_VARIABLE _facts_error)
if(NOT _facts_result EQUAL 0)
  message(FATAL_ERROR "Cannot generate ${_facts_header}: ${_facts_error}")
endif()
# The page's dictionary as sorvinta/dictionary.h: the host's own dialogs and the command-line tool
# speak the page's English.
set(_dictionary_header "${CMAKE_BINARY_DIR}/generated/sorvinta/dictionary.h")
execute_process(
  COMMAND "${SORVINTA_NODE_FOR_FACTS}" "${_facts_root}/tools/facts.mjs" --dictionary "${_dictionary_header}"
  RESULT_VARIABLE _facts_result ERROR_VARIABLE _facts_error)
if(NOT _facts_result EQUAL 0)
  message(FATAL_ERROR "Cannot generate ${_dictionary_header}: ${_facts_error}")
endif()
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_facts_inputs})
add_library(sorvinta_facts INTERFACE)
target_include_directories(sorvinta_facts INTERFACE "${CMAKE_BINARY_DIR}/generated")

# cmake -DLIBRARY=libvelmora.so -P check_exports.cmake
# Fails unless the library's defined dynamic symbols are exactly the export list's names.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/VelmoraExports.cmake)
velmora_export_names(_expected PLAIN)

execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE _nm RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" _lines "${_nm}")
set(_defined "")
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" _name "${_line}")
  list(APPEND _defined ${_name})
endforeach()

list(SORT _defined)
list(SORT _expected)
list(LENGTH _expected _count)
if(NOT _defined STREQUAL _expected)
  set(_extra ${_defined})
  list(REMOVE_ITEM _extra ${_expected})
  set(_missing ${_expected})
  if(_defined)
    list(REMOVE_ITEM _missing ${_defined})
  endif()
  message(FATAL_ERROR "libvelmora.so exports differ from the list.\n"
    "  not exported: ${_missing}\n  exported but not listed: ${_extra}")
endif()
message(STATUS "libvelmora.so exports the ${_count} listed functions and nothing else")

# The export table of src/exports/export_list.h as CMake sees it: Velmora.def and the tests of
# the export table are made from it.

# velmora_read_export_list(<header> <out>): <out> gets "Name@Bytes" for each export, in table
# order. Fails when the table is not in ASCII order of the decorated names, since the ordinals
# are the positions in the table.
function(velmora_read_export_list header out)
  file(READ "${header}" text)
  # Lines end in a backslash, so the matches are taken from the text, not line by line.
  string(REGEX MATCHALL "X\\([A-Za-z_][A-Za-z0-9_]*, *[0-9]+\\)" items "${text}")
  set(entries "")
  set(decorated "")
  foreach(item IN LISTS items)
    string(REGEX REPLACE "^X\\(([A-Za-z_][A-Za-z0-9_]*), *([0-9]+)\\)$" "\\1@\\2" entry "${item}")
    list(APPEND entries "${entry}")
    list(APPEND decorated "_${entry}")
  endforeach()
  if(NOT entries)
    message(FATAL_ERROR "no exports found in ${header}")
  endif()
  set(sorted ${decorated})
  list(SORT sorted COMPARE STRING)
  if(NOT sorted STREQUAL decorated)
    message(FATAL_ERROR "${header}: the exports are not in ASCII order of their decorated names")
  endif()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# velmora_write_def(<header> <def> <style>): writes the module-definition file that exports every
# entry under its decorated name "_Name@Bytes", ordinals from 1 in table order. Style GNU: the
# symbol is the C function's, and the import library that ld writes beside the DLL gives C
# callers that same symbol, bound to the decorated export name. Style MSVC: the decorated name
# is the symbol itself (as lld-link, which follows link.exe, reads it). Style PLAIN: the plain
# names, for 64-bit Windows, which has one calling convention and no decoration.
function(velmora_write_def header def style)
  velmora_read_export_list("${header}" entries)
  set(text "LIBRARY \"Velmora.dll\"\nEXPORTS\n")
  set(ordinal 1)
  foreach(entry IN LISTS entries)
    if(style STREQUAL "PLAIN")
      string(REGEX REPLACE "@[0-9]+$" "" name "${entry}")
      string(APPEND text "  ${name} @${ordinal}\n")
    elseif(style STREQUAL "MSVC")
      string(APPEND text "  _${entry} @${ordinal}\n")
    else()
      string(APPEND text "  ${entry} @${ordinal} == _${entry}\n")
    endif()
    math(EXPR ordinal "${ordinal} + 1")
  endforeach()
  file(CONFIGURE OUTPUT "${def}" CONTENT "${text}" @ONLY)
endfunction()

# The one reader of src/exports/export_list.h for CMake: the module-definition files of the
# DLL, the version script of the .so, and the export checks of both come from here. Included by
# the build and by the check scripts (cmake -P) alike.

set(VELMORA_EXPORT_LIST_FILE ${CMAKE_CURRENT_LIST_DIR}/../src/exports/export_list.h)
cmake_path(NORMAL_PATH VELMORA_EXPORT_LIST_FILE)
set(VELMORA_EXPORT_COUNT 31)

# One line of a .def file per export. <name> is the plain name, <bytes> the size of its
# arguments, <ordinal> its position in the list from 1.
# GNU (ld): the C function's symbol, bound to the decorated name that the import library gives C
# callers. MSVC (link.exe, lld-link): the decorated name is the symbol itself. PLAIN: the plain
# names, for a target with one calling convention and no decoration (64-bit Windows).
set(VELMORA_DEF_STYLE_GNU "<name>@<bytes> @<ordinal> == _<name>@<bytes>")
set(VELMORA_DEF_STYLE_MSVC "_<name>@<bytes> @<ordinal>")
set(VELMORA_DEF_STYLE_PLAIN "<name> @<ordinal>")

# velmora_read_exports(<out>): "Name@Bytes" for each export, in list order. Fails unless the list
# holds the 31 exports in ASCII order of their decorated names "_Name@Bytes", since the ordinals
# are the positions in the list.
function(velmora_read_exports out)
  file(READ "${VELMORA_EXPORT_LIST_FILE}" text)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMORA_EXPORT_LIST_FILE}")
  endif()
  # Lines end in a backslash, so the entries are matched in the whole text, not line by line.
  string(REGEX MATCHALL "X\\([A-Za-z_][A-Za-z0-9_]*, *[0-9]+\\)" items "${text}")
  set(entries "")
  set(decorated "")
  foreach(item IN LISTS items)
    string(REGEX REPLACE "^X\\(([A-Za-z_][A-Za-z0-9_]*), *([0-9]+)\\)$" "\\1@\\2" entry "${item}")
    list(APPEND entries "${entry}")
    list(APPEND decorated "_${entry}")
  endforeach()
  list(LENGTH entries count)
  if(NOT count EQUAL VELMORA_EXPORT_COUNT)
    message(FATAL_ERROR "${VELMORA_EXPORT_LIST_FILE} names ${count} exports, not ${VELMORA_EXPORT_COUNT}")
  endif()
  set(sorted ${decorated})
  list(SORT sorted COMPARE STRING)
  if(NOT sorted STREQUAL decorated)
    message(FATAL_ERROR "${VELMORA_EXPORT_LIST_FILE}: the exports are not in ASCII order of their decorated names")
  endif()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# velmora_export_names(<out> PLAIN|DECORATED): the names as a platform lists them, in list
# order: "Name" (Linux, 64-bit Windows) or "_Name@Bytes" (32-bit Windows).
function(velmora_export_names out kind)
  velmora_read_exports(entries)
  set(names "")
  foreach(entry IN LISTS entries)
    if(kind STREQUAL "DECORATED")
      list(APPEND names "_${entry}")
    elseif(kind STREQUAL "PLAIN")
      string(REGEX REPLACE "@.*$" "" name "${entry}")
      list(APPEND names "${name}")
    else()
      message(FATAL_ERROR "velmora_export_names: no kind ${kind}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Writes only when the content differs, so that an unchanged list relinks nothing.
function(_velmora_write_if_changed file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()

# velmora_write_def(<def> <style>): the module-definition file of Velmora.dll, one line of
# VELMORA_DEF_STYLE_<style> per export, ordinals 1 to 31 in list order.
function(velmora_write_def def style)
  if(NOT DEFINED VELMORA_DEF_STYLE_${style})
    message(FATAL_ERROR "velmora_write_def: no style ${style}")
  endif()
  velmora_read_exports(entries)
  set(text "LIBRARY \"Velmora.dll\"\nEXPORTS\n")
  set(ordinal 1)
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "^([^@]+)@([0-9]+)$" _ "${entry}")
    string(REPLACE "<name>" "${CMAKE_MATCH_1}" line "${VELMORA_DEF_STYLE_${style}}")
    string(REPLACE "<bytes>" "${CMAKE_MATCH_2}" line "${line}")
    string(REPLACE "<ordinal>" "${ordinal}" line "${line}")
    string(APPEND text "  ${line}\n")
    math(EXPR ordinal "${ordinal} + 1")
  endforeach()
  _velmora_write_if_changed("${def}" "${text}")
endfunction()

# velmora_write_version_script(<map>): the linker version script of libvelmora.so, which makes
# the exports' plain names global and every other symbol local.
function(velmora_write_version_script map)
  velmora_export_names(names PLAIN)
  set(text "{\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  _velmora_write_if_changed("${map}" "${text}")
endfunction()

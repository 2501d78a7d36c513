# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCC=... -DHOST=host.c -DWINE=...
#       -DCLANG=... -DLLD_LINK=... -DMSVC_TARGET=i686-pc-windows-msvc -DMSVC_MACHINE=x86
#       -P zip_test.cmake
# Makes the Windows zip from the build, checks its listing, builds a C host against the zip's
# contents only, and runs it and the zip's velmora-play.exe under Wine (environment from CTest).
# Then makes an MSVC import library from the zip's Velmora.def as `lib /def:` would (lld-link,
# which reads module-definition files as link.exe does), links the same host against it, and
# runs that too.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)

run(cpack -G ZIP -B ${WORK_DIR} --config ${BUILD_DIR}/CPackConfig.cmake)
file(GLOB zip ${WORK_DIR}/Velmora-*.zip)
list(LENGTH zip count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} zips: ${zip}")
endif()
get_filename_component(top ${zip} NAME)
string(REGEX REPLACE "\\.zip$" "" top "${top}")

run(${CMAKE_COMMAND} -E tar tf ${zip})
message(STATUS "${zip}:\n${output}")
string(REGEX MATCHALL "[^\n]+" entries "${output}")
list(FILTER entries EXCLUDE REGEX "/$")
list(SORT entries)
set(expected LICENSE.txt README.txt bin/Velmora.dll bin/velmora-play.exe include/velmora.h
             lib/Velmora.def lib/libVelmora.dll.a)
list(TRANSFORM expected PREPEND "${top}/")
list(SORT expected)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "the zip holds\n  ${entries}\nnot\n  ${expected}")
endif()

set(unpacked ${WORK_DIR}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
run(${CMAKE_COMMAND} -E chdir ${unpacked} ${CMAKE_COMMAND} -E tar xf ${zip})
set(root ${unpacked}/${top})
file(READ ${root}/LICENSE.txt licence)
file(READ ${root}/LICENSE.txt bytes HEX)
if(NOT licence MATCHES "^Copyright \\(C\\) [0-9]+ the Velmora developers"
   OR NOT licence MATCHES "Permission is granted to anyone to use this software"
   OR NOT bytes MATCHES "^([0-9a-f][0-9a-f])*0d0a")  # line ends for Notepad
  message(FATAL_ERROR "the zip's LICENSE.txt is not the zlib licence:\n${licence}")
endif()

# The module-definition file names the 31 exports with ordinals 1 to 31.
file(STRINGS ${root}/lib/Velmora.def def REGEX "^  [^ ]+ @[0-9]+$")
list(LENGTH def count)
list(GET def 30 last)
if(NOT count EQUAL 31 OR NOT last MATCHES " @31$")
  message(FATAL_ERROR "Velmora.def lists ${count} exports: ${def}")
endif()

# The host: the zip's header and import library, the DLL found beside it.
run(${CC} -I${root}/include ${HOST} ${root}/lib/libVelmora.dll.a -static -o ${root}/bin/host.exe)
execute_process(COMMAND ${WINE} host.exe WORKING_DIRECTORY ${root}/bin RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 90)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the host built against the zip failed (${rc}):\n${out}\n${err}")
endif()

execute_process(COMMAND ${WINE} velmora-play.exe --version WORKING_DIRECTORY ${root}/bin
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 90)
string(REPLACE "\r" "" out "${out}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "^velmora-play [0-9.]+\nlibrary [^\n]*Velmora\\.dll: VelmoraVersion 1018\n$")
  message(FATAL_ERROR "the zip's velmora-play.exe --version answered (${rc}):\n${out}\n${err}")
endif()
message(STATUS "${out}")

# lld-link needs a DLL's objects to write an import library: a stub that defines each function
# the .def names, as MSVC would for the header's declarations (stdcall "_Name@N" on x86).
file(STRINGS ${root}/lib/Velmora.def def REGEX "^  [^ ]+ @[0-9]+$")
set(stub "")
foreach(line IN LISTS def)
  string(REGEX REPLACE "^  ([^ ]+) @[0-9]+$" "\\1" name "${line}")
  if(name MATCHES "^_([A-Za-z0-9]+)@([0-9]+)$")
    set(function ${CMAKE_MATCH_1})
    math(EXPR count "${CMAKE_MATCH_2} / 4")
    set(params void)
    if(count GREATER 0)
      set(params "")
      foreach(i RANGE 1 ${count})
        list(APPEND params "int a${i}")
      endforeach()
      list(JOIN params ", " params)
    endif()
    string(APPEND stub "int __stdcall ${function}(${params}) { return 0; }\n")
  else()
    string(APPEND stub "int ${name}(void) { return 0; }\n")
  endif()
endforeach()
set(msvc ${WORK_DIR}/msvc)
file(WRITE ${msvc}/stub.c "${stub}")
run(${CLANG} --target=${MSVC_TARGET} -c ${msvc}/stub.c -o ${msvc}/stub.obj)
run(${CMAKE_COMMAND} -E chdir ${msvc} ${LLD_LINK} /dll /noentry /nodefaultlib
    /machine:${MSVC_MACHINE} /def:${root}/lib/Velmora.def stub.obj /out:Velmora.dll
    /implib:Velmora.lib)
run(${CC} -I${root}/include ${HOST} ${msvc}/Velmora.lib -static -o ${root}/bin/host_msvc.exe)
execute_process(COMMAND ${WINE} host_msvc.exe WORKING_DIRECTORY ${root}/bin RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 90)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the host linked through Velmora.def's import library failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "a host linked through an import library made from Velmora.def runs")

# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCC=... -DHOST=host.c -DWINE=... -P zip_test.cmake
# Makes the Windows zip from the build, checks its listing, builds a C host against the zip's
# contents only, and runs it and the zip's velmora-play.exe under Wine (environment from CTest).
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
set(expected README.txt bin/Velmora.dll bin/velmora-play.exe include/velmora.h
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

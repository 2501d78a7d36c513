# Makes the tests' own Wine: a 32-bit prefix and a home whose ALSA configuration is a null
# device, both under the build tree; the environment (WINEPREFIX, HOME, ...) comes from CTest.
# cmake -DWINE=... -DWINEBOOT=... -P setup_prefix.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var WINEPREFIX HOME)
  if(NOT "$ENV{${var}}" MATCHES "/tests/wine/")
    message(FATAL_ERROR "${var} is '$ENV{${var}}', not the tests' own directory")
  endif()
endforeach()

file(MAKE_DIRECTORY "$ENV{HOME}")
file(WRITE "$ENV{HOME}/.asoundrc" "pcm.!default {\n  type null\n}\n")

if(NOT EXISTS "$ENV{WINEPREFIX}/system.reg")
  execute_process(COMMAND ${WINEBOOT} -i RESULT_VARIABLE rc TIMEOUT 240
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT EXISTS "$ENV{WINEPREFIX}/system.reg")
    message(FATAL_ERROR "wineboot -i failed (${rc}):\n${out}")
  endif()
endif()

# Sound through ALSA (so the null device above), whatever else the machine runs.
execute_process(COMMAND ${WINE} reg add "HKCU\\Software\\Wine\\Drivers" /v Audio /d alsa /f
                RESULT_VARIABLE rc TIMEOUT 60 OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "setting Wine's audio driver failed (${rc}):\n${out}")
endif()

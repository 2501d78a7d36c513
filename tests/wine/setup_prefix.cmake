# Makes the tests' own Wine: a prefix and a home, both under the build tree; the environment
# (WINEPREFIX, HOME, ALSA_CONFIG_PATH, ...) comes from CTest.
# cmake -DWINE=... -DWINESERVER=... -P setup_prefix.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var WINEPREFIX HOME)
  if(NOT "$ENV{${var}}" MATCHES "/tests/wine/")
    message(FATAL_ERROR "${var} is '$ENV{${var}}', not the tests' own directory")
  endif()
endforeach()

file(MAKE_DIRECTORY "$ENV{HOME}")
set(log "$ENV{HOME}/wine-setup.log")
file(WRITE "${log}" "")

function(fail what rc)
  file(READ "${log}" out)
  message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
endfunction()

# A new prefix, written to disk when its first server ends.
if(NOT EXISTS "$ENV{WINEPREFIX}/system.reg")
  # Through the loader given, so that a 64-bit prefix is made by the 64-bit one.
  execute_process(COMMAND ${WINE} wineboot -i RESULT_VARIABLE rc TIMEOUT 240
                  OUTPUT_FILE "${log}" ERROR_FILE "${log}")
  if(rc EQUAL 0)
    execute_process(COMMAND ${WINESERVER} -w RESULT_VARIABLE rc TIMEOUT 60)
  endif()
  if(NOT rc EQUAL 0 OR NOT EXISTS "$ENV{WINEPREFIX}/system.reg")
    fail("wineboot -i" "${rc}")
  endif()
endif()

# One server for all the tests, kept 30 s after its last client (a server left by an interrupted
# run is stopped first). Wine's background processes start with this setup and write to the log:
# had they started inside a test, they would hold its output open until the server ends.
execute_process(COMMAND ${WINESERVER} -k TIMEOUT 60 OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -p30 RESULT_VARIABLE rc TIMEOUT 60
                OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(NOT rc EQUAL 0)
  fail("starting the wineserver" "${rc}")
endif()

# Sound through ALSA (so the tests' null device), whatever else the machine runs.
execute_process(COMMAND ${WINE} reg add "HKCU\\Software\\Wine\\Drivers" /v Audio /d alsa /f
                RESULT_VARIABLE rc TIMEOUT 60 OUTPUT_FILE "${log}" ERROR_FILE "${log}")
if(NOT rc EQUAL 0)
  fail("setting Wine's audio driver" "${rc}")
endif()

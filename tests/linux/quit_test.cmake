# Runs quit_host RUNS times for every way of quitting, with MODE (sound, music or both)
# playing; each run must end with status 0. A crash at exit is a race with the audio thread, so
# one run proves little: the count is what catches it.
set(failures 0)
foreach(ending return exit dlclose)
  foreach(i RANGE 1 ${RUNS})
    execute_process(COMMAND ${HOST} ${LIBRARY} ${WORKDIR}/quit-${MODE}.wav ${MODE} ${ending}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc STREQUAL "0")
      math(EXPR failures "${failures} + 1")
      message(STATUS "${MODE}, ${ending}, run ${i}: ${rc}\n${err}")
    endif()
  endforeach()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} runs of ${MODE} did not survive their exit")
endif()

# cmake -DPROGRAM=velmora-play -DMAN_PAGE=packaging/man_page.cmake -DWORK_DIR=... -P man_page_test.cmake
# Makes the man page from the program's --help and reads it as man would: its sections, and,
# rendered narrow, not one word broken by a hyphen at a line's end.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(page ${WORK_DIR}/velmora-play.1)
execute_process(COMMAND ${CMAKE_COMMAND} -DPROGRAM=${PROGRAM} -DVERSION=0 -DOUT=${page}
                        -P ${MAN_PAGE} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the man page was not made:\n${err}")
endif()
file(READ ${page} roff)
set(errors "")
foreach(wanted ".SH ENVIRONMENT" ".B VELMORA_SOUNDFONT" ".B SDL_AUDIODRIVER" ".SH EXAMPLES"
        ".B velmora\\-play \\-\\-demo")
  string(FIND "${roff}" "\n${wanted}\n" at)
  if(at LESS 0)
    list(APPEND errors "no line '${wanted}'")
  endif()
endforeach()

find_program(GROFF groff)
if(GROFF)
  # Plain text: no overstrikes, no escape sequences.
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rLL=46n -ww ${page} OUTPUT_VARIABLE text
                  ERROR_VARIABLE warnings RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    list(APPEND errors "groff (${rc}): ${warnings}")
  endif()
  string(REGEX MATCHALL "[^\n]*[A-Za-z]-\n" broken "${text}")
  if(broken)
    list(APPEND errors "words hyphenated at the end of a line:\n${broken}")
  endif()
else()
  message(STATUS "no groff: the page is not rendered")
endif()
if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "the man page:\n  ${text}")
endif()

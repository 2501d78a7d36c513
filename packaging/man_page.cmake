# Writes velmora-play's man page from its --help: the usage lines make the synopsis, the
# paragraphs the description, and each "  --option ARG   text" line under "options:" an entry.
# cmake -DPROGRAM=velmora-play -DVERSION=1.0.18 -DOUT=velmora-play.1 -P man_page.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()

# Text as roff reads it: backslashes, hyphens, and a line that would start with a request.
function(roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REGEX REPLACE "\n$" "" help "${help}")
string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(synopsis "")
set(description "")
set(options "")
set(part usage)
foreach(line IN LISTS lines)
  if(line STREQUAL "options:")
    set(part options)
  elseif(part STREQUAL "usage" AND line MATCHES "^(usage:)? +velmora-play(.*)$")
    string(STRIP "${CMAKE_MATCH_2}" args)
    roff("${args}" args)
    string(APPEND synopsis ".B velmora-play\n${args}\n.br\n")
  elseif(part STREQUAL "options" AND line MATCHES "^  (-[^ ]*( [^ -][^ ]*)?(, -[^ ]*)?)  +(.*)$")
    roff("${CMAKE_MATCH_1}" name)
    roff("${CMAKE_MATCH_4}" text)
    string(APPEND options ".TP\n.B ${name}\n${text}\n")
  elseif(line STREQUAL "")
    if(part STREQUAL "usage")
      set(part description)
    elseif(part STREQUAL "description" AND NOT description STREQUAL "")
      string(APPEND description ".PP\n")
    endif()
  elseif(part STREQUAL "description")
    roff("${line}" text)
    string(APPEND description "${text}\n")
  else()
    message(FATAL_ERROR "${PROGRAM} --help: cannot place the line '${line}'")
  endif()
endforeach()
if(synopsis STREQUAL "" OR description STREQUAL "" OR options STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help lacks a usage, a description or options")
endif()

file(WRITE ${OUT} ".TH VELMORA\\-PLAY 1 \"\" \"velmora\\-play ${VERSION}\" \"User Commands\"
.SH NAME
velmora\\-play \\- host program for the Velmora sound library
.SH SYNOPSIS
${synopsis}.SH DESCRIPTION
${description}.SH OPTIONS
${options}")

# Writes velmora-play's man page from its --help: the usage lines make the synopsis, the first
# paragraphs the description, and each "Heading:" a section whose "  NAME   text" lines (and
# the deeper-indented lines that continue them) are entries; in Examples each "  command" line
# is an entry; any other line is text.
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
set(sections "")
set(part usage)
set(in_entry FALSE)
foreach(line IN LISTS lines)
  if(part STREQUAL "usage" AND line MATCHES "^([Uu]sage:|  or:)? +velmora-play(.*)$")
    string(STRIP "${CMAKE_MATCH_2}" args)
    roff("${args}" args)
    string(APPEND synopsis ".B velmora-play\n${args}\n.br\n")
  elseif(line STREQUAL "")
    if(part STREQUAL "usage")
      set(part description)
    elseif(part STREQUAL "description" AND NOT description STREQUAL "")
      string(APPEND description ".PP\n")
    endif()
    set(in_entry FALSE)
  elseif(line MATCHES "^([A-Z][^:]*):$")
    string(TOUPPER "${CMAKE_MATCH_1}" heading)
    roff("${heading}" heading)
    string(APPEND sections ".SH ${heading}\n")
    set(part section)
    set(in_entry FALSE)
  elseif(part STREQUAL "description")
    roff("${line}" text)
    string(APPEND description "${text}\n")
  elseif(part STREQUAL "section" AND heading STREQUAL "EXAMPLES" AND line MATCHES "^  ([^ ].*)$")
    # A command, and on the deeper lines below it what it does.
    roff("${CMAKE_MATCH_1}" command)
    string(APPEND sections ".TP\n.B ${command}\n")
    set(in_entry TRUE)
  elseif(part STREQUAL "section" AND in_entry AND line MATCHES "^      +([^ ].*)$")
    roff("${CMAKE_MATCH_1}" text)
    string(APPEND sections "${text}\n")
  elseif(part STREQUAL "section" AND line MATCHES "^  ([^ ]+( [^ ]+)*)   *([^ ].*)$")
    roff("${CMAKE_MATCH_1}" name)
    roff("${CMAKE_MATCH_3}" text)
    string(APPEND sections ".TP\n.B ${name}\n${text}\n")
    set(in_entry TRUE)
  elseif(part STREQUAL "section" AND line MATCHES "^ +([^ ].*)$")
    roff("${CMAKE_MATCH_1}" text)
    if(in_entry)
      string(APPEND sections ".PP\n")
    endif()
    string(APPEND sections "${text}\n")
    set(in_entry FALSE)
  else()
    message(FATAL_ERROR "${PROGRAM} --help: cannot place the line '${line}'")
  endif()
endforeach()
if(synopsis STREQUAL "" OR description STREQUAL "" OR sections STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help lacks a usage, a description or sections")
endif()

# .nh: no word is hyphenated, so that names and options read as they are typed; .ad l: lines
# are not stretched to the margin, which long paths and commands would make gappy.
file(WRITE ${OUT} ".TH VELMORA\\-PLAY 1 \"\" \"velmora\\-play ${VERSION}\" \"User Commands\"
.nh
.ad l
.SH NAME
velmora\\-play \\- host program for the Velmora sound library
.SH SYNOPSIS
${synopsis}.SH DESCRIPTION
${description}${sections}")

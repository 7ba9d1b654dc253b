# Fails when a Windows program imports a library outside an allowed set, or has delay-load
# imports. Every library a program imports is looked for when it starts, before any of
# its own code can narrow where libraries are searched for; a delay-loaded one is looked
# for later, along whatever search is in force then. Run with
#   cmake -DOBJDUMP=... -DPROGRAM=... -DALLOWED="a.dll;b.dll" [-DMAP=prog.map] [-DREMOVE_ON_FAILURE=1]
#         -P CheckImports.cmake
# MAP names the program's link map: GNU ld leaves the header's delay-import directory at
# zero even for delay-load libraries made with dlltool -y, whose code and descriptors
# still show in the map (__delayLoadHelper2, __DELAY_IMPORT_DESCRIPTOR_...).
# REMOVE_ON_FAILURE deletes the program when it fails the check, so that a build step that
# ran this stays failed until the program is built again.
cmake_minimum_required(VERSION 3.13)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed (${rc})")
endif()

set(problems "")
string(TOLOWER "${ALLOWED}" allowed)
string(REPLACE ";" ", " allowed_text "${ALLOWED}")
string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${dump}")
if(NOT names)
  list(APPEND problems "no imports found at all: not a program this check understands")
endif()
foreach(entry ${names})
  string(REGEX REPLACE "^DLL Name: *" "" name "${entry}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST allowed)
    list(APPEND problems "imports ${name}, not in the allowed set ${allowed_text}")
  endif()
endforeach()

# The data directory entry 13 (d) locates delay-load import descriptors: zero when none.
string(REGEX MATCH "Entry d ([0-9a-fA-F]+) ([0-9a-fA-F]+) Delay Import Directory" delay "${dump}")
if(NOT delay)
  list(APPEND problems "no delay import directory entry in the header dump")
else()
  set(delay_rva ${CMAKE_MATCH_1})
  set(delay_size ${CMAKE_MATCH_2})
  if(NOT delay_rva MATCHES "^0+$" OR NOT delay_size MATCHES "^0+$")
    list(APPEND problems "has delay-load imports (directory at ${delay_rva}, ${delay_size} bytes)")
  endif()
endif()

if(MAP)
  if(NOT EXISTS ${MAP})
    list(APPEND problems "no link map at ${MAP}")
  else()
    file(STRINGS ${MAP} delay_lines REGEX "__delayLoadHelper2|__DELAY_IMPORT_DESCRIPTOR_")
    if(delay_lines)
      list(GET delay_lines 0 first)
      string(STRIP "${first}" first)
      list(APPEND problems "has delay-load imports (link map: ${first})")
    endif()
  endif()
endif()

if(problems)
  if(REMOVE_ON_FAILURE)
    file(REMOVE ${PROGRAM})
  endif()
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${PROGRAM}:\n  ${text}")
endif()
message(STATUS "${PROGRAM}: imports only ${allowed_text}")

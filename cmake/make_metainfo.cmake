# cmake -P script: the AppStream metainfo from its template in dist/.
#   IN, OUT                     template and file to write
#   VEMO_HOMEPAGE_URL           the project's web page, or empty
#   VEMO_BUGTRACKER_URL         where bugs are reported, or empty
#   VEMO_SCREENSHOTS_URL        the web folder holding dist/screenshots/, or empty
# A line or <screenshots> block whose place is empty is left out: the validators and the software
# centres only take web addresses, and an address that leads nowhere is worse than none.
foreach(variable IN ITEMS IN OUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "make_metainfo.cmake: ${variable} is not set")
  endif()
endforeach()

file(READ "${IN}" text)
# The template's comments are for whoever edits it.
string(REGEX REPLACE "[ ]*<!--[^>]*-->\n" "" text "${text}")
if("${VEMO_SCREENSHOTS_URL}" STREQUAL "")
  string(REGEX REPLACE "[ ]*<screenshots>.*</screenshots>\n\n?" "" text "${text}")
endif()
foreach(place IN ITEMS VEMO_HOMEPAGE_URL VEMO_BUGTRACKER_URL VEMO_SCREENSHOTS_URL)
  if("${${place}}" STREQUAL "")
    string(REGEX REPLACE "[^\n]*@${place}@[^\n]*\n" "" text "${text}")
  elseif(NOT "${${place}}" MATCHES "^https?://[^ <>&\"]+$")
    message(FATAL_ERROR "make_metainfo.cmake: ${place} is not a web address: ${${place}}")
  else()
    set(url "${${place}}")
    if(place STREQUAL "VEMO_SCREENSHOTS_URL")
      # A folder: the template appends "/" and the file's name.
      string(REGEX REPLACE "/+$" "" url "${url}")
    endif()
    string(REPLACE "@${place}@" "${url}" text "${text}")
  endif()
endforeach()
if(text MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "make_metainfo.cmake: ${IN} holds an unknown placeholder: ${CMAKE_MATCH_0}")
endif()
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()

# cmake -P script: the package's copyright and changelog.Debian (gzip_file.cmake compresses it).
#   LICENSE      the project's LICENSE: its copyright line and the licence text
#   METAINFO     the metainfo template: its <releases> are the changelog
#   PACKAGE      the package name
#   MAINTAINER   "Name <address>", the package's maintainer
#   REVISION     the Debian revision that follows each upstream version
#   OUT_DIR      where copyright and changelog.Debian are written
foreach(variable IN ITEMS LICENSE METAINFO PACKAGE MAINTAINER REVISION OUT_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "make_debian_docs.cmake: ${variable} is not set")
  endif()
endforeach()

# Rewriting only on change keeps what depends on the file from being made again.
function(write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

# --- copyright, in the machine-readable format of Debian policy ---
file(READ "${LICENSE}" license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([0-9, -]+) ([^\n]+)\n\n(Permission[^\n].*[^\n])\n*$")
  message(FATAL_ERROR "make_debian_docs.cmake: ${LICENSE} is not the MIT licence with one copyright line")
endif()
set(years ${CMAKE_MATCH_1})
set(holder ${CMAKE_MATCH_2})
set(terms ${CMAKE_MATCH_3})
# A licence paragraph's text is indented by one space, and its empty lines are written " .".
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REGEX REPLACE "\n" "\n " terms "${terms}")
string(CONCAT copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Vemo Creator\n"
  "Upstream-Contact: ${MAINTAINER}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${years} ${holder}\n"
  "License: Expat\n"
  "\n"
  "License: Expat\n"
  " ${terms}\n")
write_if_changed("${OUT_DIR}/copyright" "${copyright}")

# --- changelog.Debian, one entry for each release of the metainfo, newest first ---

# rfc2822_date(<out> YYYY-MM-DD): "Fri, 11 Dec 2026 12:00:00 +0000".
function(rfc2822_date out date)
  if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "make_debian_docs.cmake: release date '${date}' is not YYYY-MM-DD")
  endif()
  math(EXPR year "${CMAKE_MATCH_1}")
  math(EXPR month "1${CMAKE_MATCH_2} - 100")
  math(EXPR day "1${CMAKE_MATCH_3} - 100")
  # Sakamoto's day of the week: 0 is Sunday.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${weekday} weekday_name)
  list(GET months ${index} month_name)
  set(${out} "${weekday_name}, ${day} ${month_name} ${CMAKE_MATCH_1} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

# change_lines(<out> TEXT): "  * TEXT" wrapped to 78 columns, continued with four spaces.
function(change_lines out text)
  string(REGEX REPLACE "[ \t\n]+" ";" words "${text}")
  set(lines "")
  set(line "  *")
  foreach(word IN LISTS words)
    if(word STREQUAL "")
      continue()
    endif()
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 78 AND NOT line STREQUAL "  *" AND NOT line STREQUAL "   ")
      string(APPEND lines "${line}\n")
      set(line "   ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  set(${out} "${lines}${line}\n" PARENT_SCOPE)
endfunction()

file(READ "${METAINFO}" metainfo)
set(changelog "")
set(rest "${metainfo}")
while(rest MATCHES "<release version=\"([^\"]+)\" date=\"([^\"]+)\"[^>]*>")
  set(version ${CMAKE_MATCH_1})
  set(date ${CMAKE_MATCH_2})
  string(FIND "${rest}" "${CMAKE_MATCH_0}" start)
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "</release>" end)
  if(end LESS 0)
    message(FATAL_ERROR "make_debian_docs.cmake: release ${version} has no </release>")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} release)
  string(SUBSTRING "${rest}" ${end} -1 rest)

  # The changes are the untranslated paragraphs and list items of the release's description.
  set(changes "")
  while(release MATCHES "<(p|li)>([^<]*)</(p|li)>")
    set(item "${CMAKE_MATCH_0}")
    set(change "${CMAKE_MATCH_2}")
    string(REPLACE "&lt;" "<" change "${change}")
    string(REPLACE "&gt;" ">" change "${change}")
    string(REPLACE "&amp;" "&" change "${change}")
    change_lines(lines "${change}")
    string(APPEND changes "${lines}")
    string(FIND "${release}" "${item}" at)
    string(LENGTH "${item}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${release}" ${after} -1 release)
  endwhile()
  if(changes STREQUAL "")
    message(FATAL_ERROR "make_debian_docs.cmake: release ${version} describes no change")
  endif()
  rfc2822_date(when "${date}")
  string(APPEND changelog
    "${PACKAGE} (${version}-${REVISION}) unstable; urgency=medium\n\n"
    "${changes}\n"
    " -- ${MAINTAINER}  ${when}\n\n")
endwhile()
if(changelog STREQUAL "")
  message(FATAL_ERROR "make_debian_docs.cmake: ${METAINFO} lists no release")
endif()
string(REGEX REPLACE "\n\n$" "\n" changelog "${changelog}")
write_if_changed("${OUT_DIR}/changelog.Debian" "${changelog}")

# Writes the .deb's changelog, in Debian's format, from NEWS:
#   cmake -DNEWS=NEWS -DOUT=changelog -DVERSION=1.0.0 -DMAINTAINER="Name <address>"
#         -P cmake/debian-changelog.cmake
# NEWS holds one entry a version, the newest first, each a heading line
#   palcrush VERSION (YYYY-MM-DD)
# then its text, every line indented (bullets "  * ", their continuations
# deeper), as Debian's changelog has it; lines before the first heading are
# an introduction, left out. Each entry becomes
#   palcrush (VERSION) unstable; urgency=medium
#   <its text>
#    -- MAINTAINER  <the day, at noon UTC, as RFC 5322 writes it>
# The newest entry must be VERSION, the project's: a release without its
# news fails the build.
foreach(variable NEWS OUT VERSION MAINTAINER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "debian-changelog.cmake needs -D${variable}=...")
  endif()
endforeach()

# The day as RFC 5322 writes it, "Sun, 20 Dec 2026 12:00:00 +0000", from its
# year, month and day (the count of days from 1970-01-01 by the civil
# calendar: March starts the year, so that February's leap day comes last).
function(rfc5322_day out year month day)
  if(month LESS_EQUAL 2)
    math(EXPR y "${year} - 1")
    math(EXPR march_based "${month} + 9")
  else()
    set(y ${year})
    math(EXPR march_based "${month} - 3")
  endif()
  if(y LESS 0)
    math(EXPR era "(${y} - 399) / 400")
  else()
    math(EXPR era "${y} / 400")
  endif()
  math(EXPR year_of_era "${y} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${march_based} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR weekday "(${days} % 7 + 11) % 7")  # 1970-01-01 was a Thursday
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  math(EXPR month_index "${month} - 1")
  list(GET months ${month_index} month_name)
  if(day LESS 10)
    set(day 0${day})  # two digits, as date -R writes them
  endif()
  set(${out} "${weekday_name}, ${day} ${month_name} ${year} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

file(STRINGS ${NEWS} lines)
set(changelog "")
set(entry_text "")
set(entry_end "")
set(first_version "")
set(heading "^palcrush ([0-9]+(\\.[0-9]+)*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
# Closes the entry being read: its text without blank lines at either end.
macro(close_entry)
  if(entry_end)
    string(STRIP "${entry_text}" body)
    if(body STREQUAL "")
      message(FATAL_ERROR "${NEWS}: palcrush ${entry_version} says nothing")
    endif()
    string(APPEND changelog "\n\n  ${body}\n\n${entry_end}")
  endif()
  set(entry_text "")
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "${heading}")
    set(entry_version ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    set(month ${CMAKE_MATCH_4})
    set(day ${CMAKE_MATCH_5})
    close_entry()
    if(first_version STREQUAL "")
      set(first_version ${entry_version})
    endif()
    # Without leading zeros, which math() would read as octal.
    string(REGEX REPLACE "^0" "" month ${month})
    string(REGEX REPLACE "^0" "" day ${day})
    if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
      message(FATAL_ERROR "${NEWS}: no such day: ${line}")
    endif()
    rfc5322_day(date ${year} ${month} ${day})
    if(changelog STREQUAL "")
      string(APPEND changelog "palcrush (${entry_version}) unstable; urgency=medium")
    else()
      string(APPEND changelog "\n\npalcrush (${entry_version}) unstable; urgency=medium")
    endif()
    set(entry_end " -- ${MAINTAINER}  ${date}")
  elseif(entry_end)
    if(NOT line STREQUAL "" AND NOT line MATCHES "^  [^ ]|^    ")
      message(FATAL_ERROR "${NEWS}: an entry's lines are indented: ${line}")
    endif()
    string(LENGTH "${line}" length)
    if(length GREATER 80)
      message(FATAL_ERROR "${NEWS}: a line longer than 80 characters: ${line}")
    endif()
    string(APPEND entry_text "${line}\n")
  endif()
endforeach()
close_entry()
if(NOT first_version STREQUAL VERSION)
  message(FATAL_ERROR "${NEWS}: the newest entry is '${first_version}', "
                      "not the project's version ${VERSION}")
endif()
file(WRITE ${OUT} "${changelog}\n")

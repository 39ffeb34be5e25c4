# Writes CHANGELOG.md in the form of a Debian changelog, for the package's
# changelog.gz. Run as: cmake -DSOURCE=CHANGELOG.md -DOUTPUT=changelog
#   -DMAINTAINER="Name <address>" -P debian_changelog.cmake
# A release is a line "## VERSION (YYYY-MM-DD)", its changes lines "- text", continued on
# lines indented by two blanks.

# The day of the week of a date, by Zeller's congruence.
function(weekday year month day result)
  if(month LESS 3)
    math(EXPR month "${month} + 12")
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR index "(${day} + (13 * (${month} + 1)) / 5 + ${year} + ${year} / 4 - ${year} / 100 + ${year} / 400) % 7")
  set(names Sat Sun Mon Tue Wed Thu Fri)
  list(GET names ${index} name)
  set(${result} ${name} PARENT_SCOPE)
endfunction()

file(STRINGS ${SOURCE} lines)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(text "")
set(trailer "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)$")
    set(version ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_2})
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    weekday(${year} ${month} ${day} name)
    math(EXPR monthIndex "${month} - 1")
    list(GET months ${monthIndex} monthName)
    string(APPEND text "${trailer}mordrin (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${name}, ${CMAKE_MATCH_4} ${monthName} ${year} 00:00:00 +0000\n\n")
  elseif(line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.*)$" AND NOT trailer STREQUAL "")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n+$" "\n" trailer "${trailer}")
file(WRITE ${OUTPUT} "${text}${trailer}")

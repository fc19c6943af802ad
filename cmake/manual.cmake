# Writes the manual page mtsim.1 from cmake/mtsim.1.in and the simulator's
# own --help and --version: the name and synopsis from the first lines of
# --help, and its whole text verbatim (no-fill) as the description, so that
# the page says exactly what --help says.  Run at build time:
#   cmake -DMTSIM=path/to/mtsim -DOUT=path/to/mtsim.1 -P cmake/manual.cmake
foreach(option --help --version)
  execute_process(COMMAND ${MTSIM} ${option} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${MTSIM} ${option} exited with status ${status}")
  endif()
  set(text_of${option} "${text}")
endforeach()
string(STRIP "${text_of--version}" version)

# Roff escapes: a backslash, a minus sign (so that options copy as typed),
# and a dot or quote that would start a request at the head of a line.
string(REPLACE "\\" "\\e" help "${text_of--help}")
string(REPLACE "-" "\\-" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REGEX REPLACE "\n$" "" help "${help}")

# The first line of --help names the program: "mtsim - what it does"; the
# usage line gives the synopsis.
string(REGEX MATCH "^[^\n]*" name_line "${text_of--help}")
string(REPLACE "-" "\\-" name_line "${name_line}")
if(NOT "${text_of--help}" MATCHES "\nusage: mtsim ([^\n]*)")
  message(FATAL_ERROR "${MTSIM} --help has no line \"usage: mtsim ...\"")
endif()
string(REPLACE "-" "\\-" synopsis "${CMAKE_MATCH_1}")

file(READ ${CMAKE_CURRENT_LIST_DIR}/mtsim.1.in page)
string(CONFIGURE "${page}" page @ONLY)
file(WRITE ${OUT} "${page}")

# Writes the manual page mtsim.1 from the simulator's own --help and
# --version, the text kept verbatim (no-fill), so that the page says exactly
# what --help says.  Run at build time:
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

# The first line of --help names the program: "mtsim - what it does".
string(REGEX MATCH "^[^\n]*" name_line "${text_of--help}")
string(REPLACE "-" "\\-" name_line "${name_line}")

file(WRITE ${OUT}
".TH MTSIM 1 \"\" \"${version}\" \"User Commands\"
.SH NAME
${name_line}
.SH DESCRIPTION
The text of
.B mtsim \\-\\-help:
.PP
.nf
${help}
.fi
.SH FILES
The README and the parameter table: share/doc/mtsim/ under the installation prefix.
")

// The line that names a run: the program's version, the seed that repeats it
// and its command line, as the table file's first comment line shows it:
//   mtsim 0.1.0 seed=12345 args=8 0 1 5000000 3600 1000000 1 50 0 5 10 8 11.5 -7 -7 0 0 0.4
#pragma once

#include <cstdint>
#include <string>

namespace mtsim {

// Arguments are joined by blanks; one that holds anything but letters, digits
// and + - . , / _ = : is single-quoted as a shell would need it, and control or
// non-ASCII bytes are written \xNN, so the line stays one line of ASCII.
std::string run_identity(const char* version, uint32_t seed, int argc, const char* const* argv);

}  // namespace mtsim

// The command line: N, then N run-control values, then the model constants.
// Every argument is read from a 32-character window as one number; the run
// parameters are derived once from the run-control block.
#pragma once

#include "run_parameters.h"

namespace mtsim {

// Reads argv[1..argc-1]. Throws Fault (status 2) on a malformed or missing number.
CommandLine read_command_line(int argc, const char* const* argv);

// Throws Fault (status 2) when a count does not fit a 32-bit signed integer.
RunParameters derive_run_parameters(const CommandLine& cmd);

extern const char kUsageLine[];

}  // namespace mtsim

// The command line: N, then N run-control values, then the model constants.
// Every argument is read from a 32-character window as one number; the run
// parameters are derived once from the run-control block.
#pragma once

#include <cstdint>

namespace mtsim {

inline constexpr int kBlockSize = 100;
inline constexpr int kArgumentWindow = 32;

struct CommandLine {
    int32_t n_start = 0;
    double startinput[kBlockSize + 1] = {};  // 1-based: entry k from argument k+1
    double cmdlninput[kBlockSize + 1] = {};  // 1-based: entry k from argument N+1+k
};

struct RunParameters {
    bool detail_output = false;
    int32_t start_mode = 0;
    int32_t event_limit = 0;
    double time_limit = 0.0;
    int32_t out_event_step = 0;
    double out_time_step = 0.0;
    int32_t out_band = 0;
    bool stop_if_short = false;
};

// Reads argv[1..argc-1]. Throws Fault (status 2) on a malformed or missing number.
CommandLine read_command_line(int argc, const char* const* argv);

// Throws Fault (status 2) when a count does not fit a 32-bit signed integer.
RunParameters derive_run_parameters(const CommandLine& cmd);

extern const char kUsageLine[];

}  // namespace mtsim

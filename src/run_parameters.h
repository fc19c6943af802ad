// The run's inputs as records, held by the simulation object: the command
// line's two blocks of numbers and the run parameters derived from the first.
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

}  // namespace mtsim

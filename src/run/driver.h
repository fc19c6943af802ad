// Process-level pieces of the run driver: the floating-point mode and the
// clock count that seeds a run when no seed is given.
#pragma once

#include <cstdint>

namespace mtsim {

// Flush-to-zero and denormals-are-zero, for the whole run.
void set_floating_point_mode();

// (seconds since the epoch mod 214748) * 10000 + microseconds / 100.
uint32_t clock_count();

// The seed of a run given no MTSIM_SEED: the clock count offset by a multiple
// of the process id, so that the runs of a batch started within the same
// 100 microseconds still differ (for one clock count, distinct ids below 2^31
// give distinct seeds). Always in 0..2147483647, so MTSIM_SEED repeats the run.
constexpr uint32_t clock_seed(uint32_t clock, uint32_t pid) { return (clock + pid * 0x9E3779B1u) & 0x7FFFFFFFu; }

}  // namespace mtsim

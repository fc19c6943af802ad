// Process-level pieces of the run driver: the floating-point mode and the
// clock count that seeds a run when no seed is given.
#pragma once

#include <cstdint>

namespace mtsim {

// Flush-to-zero and denormals-are-zero, for the whole run.
void set_floating_point_mode();

// (seconds since the epoch mod 214748) * 10000 + microseconds / 100.
uint32_t clock_count();

}  // namespace mtsim

// MTSIM_SEED=C seeds the stream as if the clock count were C, so that any run
// can be repeated exactly.
#pragma once

#include <cstdint>
#include <optional>

namespace mtsim {

// nullopt when the variable is unset; throws Fault (status 2) when it is empty
// or not a decimal integer in 0..2147483647.
std::optional<uint32_t> reproducible_seed(const char* env_value);

}  // namespace mtsim

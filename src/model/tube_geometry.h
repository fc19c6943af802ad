// The tube's geometry as the run reads it: how ragged the tip is on the helix
// (each protofilament sits 1.5/13 of a layer above its left neighbour, so a
// flush tip has the spread of the helix), the length below which the seed is
// regenerated, and the height at which the lattice ends the run.
#pragma once

#include <cstdint>

#include "model/lattice.h"

namespace mtsim {

inline constexpr int32_t kShortTube = 18;       // n_tub below this: regenerate, maybe stop
inline constexpr int32_t kHeightLimit = 19950;  // a protofilament above this ends the run
// Rows are forced from this height on, so that the height limit is seen before
// any routine reads or rates a layer above the lattice's 20000.
inline constexpr int32_t kHeightGuard = 19997;
static_assert(kHeightLimit < kHeightGuard && kHeightGuard < kLayers);
// 1.5/13 layer rounded to a 32-bit float, widened exactly: one turn of the
// helix of 13 protofilaments rises 1.5 layers.
inline constexpr double tip_offset = 0.11538461595773697;

// max(v) - min(v) of height(p) + p * tip_offset over the 13 protofilaments.
double tip_spread(const int32_t* stat_height_tub /* 1-based */);

}  // namespace mtsim

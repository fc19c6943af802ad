/*
 * Finds the tip's spread in one pass; protofilament 1 sets both extremes, so the initial zeros
 * never count.
 */
#include "model/tube_geometry.h"

namespace mtsim {

double tip_spread(const int32_t* stat_height_tub) {
    double lo = 0.0, hi = 0.0;
    for (int32_t p = 1; p <= kProtofilaments; ++p) {
        const double v = static_cast<double>(stat_height_tub[p]) + p * tip_offset;
        if (p == 1 || v < lo) lo = v;
        if (p == 1 || v > hi) hi = v;
    }
    return hi - lo;
}

}  // namespace mtsim

#include "model/lattice.h"

namespace mtsim {

Lattice::Lattice() : filled_(new uint16_t[kHeight + 2]()), gtp_(new uint16_t[kHeight + 2]()) {
    // Before the initial lattice every flag is 0: each site reads as a filled
    // GDP-tubulin.
    for (int32_t y = 1; y <= kHeight; ++y) filled_[y] = 0x1fff;
}

void Lattice::refresh_corner(int32_t p) {
    // The contacts of p's next free site at layer h, first and second on each
    // side; on the seam the layers shift by the tube's helical offset.
    const int32_t h = stat_height_tub[p] + 1;
    int32_t lx, ly, l2x, l2y, rx, ry, r2x, r2y;
    switch (p) {
        case 1: lx = 13, ly = h - 1, l2x = 12, l2y = h - 1, rx = 2, ry = h, r2x = 3, r2y = h; break;
        case 2: lx = 1, ly = h, l2x = 13, l2y = h - 1, rx = 3, ry = h, r2x = 4, r2y = h; break;
        case 12: lx = 11, ly = h, l2x = 10, l2y = h, rx = 13, ry = h, r2x = 1, r2y = h + 1; break;
        case 13: lx = 12, ly = h, l2x = 11, l2y = h, rx = 1, ry = h + 2, r2x = 2, r2y = h + 2; break;
        default: lx = p - 1, ly = h, l2x = p - 2, l2y = h, rx = p + 1, ry = h, r2x = p + 2, r2y = h; break;
    }
    const bool left = filled(lx, ly), right = filled(rx, ry);
    stat_iscorner[p] = (left || right) ? kFlagTrue : 0;
    stat_istruecorner[p] = ((left && filled(l2x, l2y)) || (right && filled(r2x, r2y))) ? kFlagTrue : 0;
}

void Lattice::refresh_statistics(int32_t x, RunState& state) {
    int32_t gdp_top = 0;
    for (int32_t p = 1; p <= kPf; ++p) gdp_top += !gtp(p, stat_height_tub[p]);
    state.n_gdp_top = gdp_top;

    // Only the three protofilaments around x; the others keep their flags,
    // even where this event changed one of their second contacts.
    refresh_corner(x == 1 ? kPf : x - 1);
    refresh_corner(x);
    refresh_corner(x == kPf ? 1 : x + 1);

    int32_t corners = 0, truecorners = 0;
    for (int32_t p = 1; p <= kPf; ++p) {
        corners += stat_iscorner[p] & 1;
        truecorners += stat_istruecorner[p] & 1;
    }
    state.n_corner = corners;
    state.n_truecorner = truecorners;
}

}  // namespace mtsim

// The microtubule lattice: 13 protofilaments side by side, each a column of
// up to 20000 layers, closed into a tube by the seam between protofilament 13
// and protofilament 1, across which the layers are offset by one and a half:
// site (13, y) faces (1, y+1) and (1, y+2), each with half a lateral contact.
// A site is empty, holds GTP-tubulin or holds GDP-tubulin. Layers 1-3 are the
// fixed seed; layers 4 and 5 can be regenerated to GTP.
#pragma once

#include <cstdint>
#include <memory>

#include "run/run_state.h"

namespace mtsim {

inline constexpr int32_t kFlagTrue = -1;  // a flag: all bits set, or 0; read by its lowest bit

struct LateralEnvironment {
    int32_t i;  // 2 when the site below holds GTP, else 1
    int32_t j;  // 1 + filled full lateral neighbours
    int32_t k;  // 1 + filled seam half contacts
};

class Lattice {
public:
    static constexpr int32_t kPf = 13;
    static constexpr int32_t kHeight = 20000;

    Lattice();

    // Site flags, (x, y) 1-based, x fastest.
    int32_t& mt_isempty(int32_t x, int32_t y) { return isempty_[index(x, y)]; }
    int32_t& mt_boundtogtp(int32_t x, int32_t y) { return boundtogtp_[index(x, y)]; }
    bool filled(int32_t x, int32_t y) const { return (isempty_[index(x, y)] & 1) == 0; }
    bool gtp(int32_t x, int32_t y) const { return (boundtogtp_[index(x, y)] & 1) != 0; }
    // 0 empty, 1 GTP-tubulin, 2 GDP-tubulin
    int32_t state_code(int32_t x, int32_t y) const { return !filled(x, y) ? 0 : gtp(x, y) ? 1 : 2; }

    // Of a filled top subunit (x, y), y >= 4.
    LateralEnvironment lateral_environment(int32_t x, int32_t y) const;

    // After every executed event: recount the GDP tops, refresh the corner
    // flags of x-1, x, x+1 (around the seam) and recount the corners.
    void refresh_statistics(int32_t x, RunState& state);
    void refresh_corner(int32_t p);

    // Per protofilament, 1-based (index 0 unused).
    int32_t stat_height_tub[kPf + 1] = {};
    int32_t stat_iscorner[kPf + 1] = {};
    int32_t stat_istruecorner[kPf + 1] = {};

private:
    static int32_t index(int32_t x, int32_t y) { return (x - 1) + kPf * (y - 1); }

    std::unique_ptr<int32_t[]> isempty_;
    std::unique_ptr<int32_t[]> boundtogtp_;
};

}  // namespace mtsim

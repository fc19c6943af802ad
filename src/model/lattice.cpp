#include "model/lattice.h"

#include <array>
#include <bit>
#include <cstring>


namespace mtsim {

Lattice::Lattice() : filled_(new uint16_t[kHeight + 2]()), gtp_(new uint16_t[kHeight + 2]()) {
    // Before the initial lattice every flag is 0: each site reads as a filled
    // GDP-tubulin.
    for (int32_t y = 1; y <= kHeight; ++y) filled_[y] = 0x1fff;
}

namespace {

// The contacts of protofilament p's next free site at layer h: the first and
// second on each side, as (protofilament, layer - h). On the seam the layers
// shift by the tube's helical offset.
struct Contact {
    int x, dy;
};
struct Contacts {
    Contact left, second_left, right, second_right;
};
constexpr Contacts kContacts[14] = {
    {},
    {{13, -1}, {12, -1}, {2, 0}, {3, 0}},
    {{1, 0}, {13, -1}, {3, 0}, {4, 0}},
    {{2, 0}, {1, 0}, {4, 0}, {5, 0}},
    {{3, 0}, {2, 0}, {5, 0}, {6, 0}},
    {{4, 0}, {3, 0}, {6, 0}, {7, 0}},
    {{5, 0}, {4, 0}, {7, 0}, {8, 0}},
    {{6, 0}, {5, 0}, {8, 0}, {9, 0}},
    {{7, 0}, {6, 0}, {9, 0}, {10, 0}},
    {{8, 0}, {7, 0}, {10, 0}, {11, 0}},
    {{9, 0}, {8, 0}, {11, 0}, {12, 0}},
    {{10, 0}, {9, 0}, {12, 0}, {13, 0}},
    {{11, 0}, {10, 0}, {13, 0}, {1, 1}},
    {{12, 0}, {11, 0}, {1, 2}, {2, 2}},
};

// The rows h-1 .. h+2 are read as one 64-bit word, 16 bits a row; a contact
// is then one bit of it.
static_assert(std::endian::native == std::endian::little, "rows are read as one little-endian word");
constexpr uint8_t bit_of(Contact c) { return static_cast<uint8_t>(16 * (c.dy + 1) + (c.x - 1)); }
struct ContactBits {
    uint8_t left, second_left, right, second_right;
};
constexpr auto kContactBits = [] {
    std::array<ContactBits, 14> bits{};
    for (int p = 1; p <= 13; ++p) {
        const Contacts& c = kContacts[p];
        bits[p] = {bit_of(c.left), bit_of(c.second_left), bit_of(c.right), bit_of(c.second_right)};
    }
    return bits;
}();

}  // namespace

void Lattice::refresh_corner(int32_t p) {
    const int32_t h = stat_height_tub[p] + 1;
    uint64_t rows;
    std::memcpy(&rows, &filled_[h - 1], sizeof rows);
    const ContactBits& b = kContactBits[p];
    const bool left = (rows >> b.left) & 1u, right = (rows >> b.right) & 1u;
    const bool corner = left || right;
    const bool truecorner = (left && ((rows >> b.second_left) & 1u)) || (right && ((rows >> b.second_right) & 1u));
    const uint32_t bit = 1u << (p - 1);
    const bool was_corner = corner_ & bit, was_truecorner = truecorner_ & bit;
    corner_ ^= (corner != was_corner) ? bit : 0u;
    truecorner_ ^= (truecorner != was_truecorner) ? bit : 0u;
    n_corner_ += static_cast<int32_t>(corner) - static_cast<int32_t>(was_corner);
    n_truecorner_ += static_cast<int32_t>(truecorner) - static_cast<int32_t>(was_truecorner);
}

void Lattice::set_initial_statistics() {
    for (int32_t p = 1; p <= kPf; ++p) stat_height_tub[p] = 5;
    corner_ = truecorner_ = 1u;  // (13, 5) and (12, 5) lie beside protofilament 1's next site
    n_corner_ = n_truecorner_ = 1;
    gdp_top_ = 0;
    n_gdp_top_ = 0;
    tops_dirty_ = false;
}

void Lattice::refresh_statistics(int32_t x, RunState& state) {
    // An event changes the top of its own protofilament only (a hydrolysis
    // needs a subunit on top); a regeneration may have changed any.
    if (tops_dirty_) {
        gdp_top_ = 0;
        n_gdp_top_ = 0;
        for (int32_t p = 1; p <= kPf; ++p) {
            const bool gdp = !gtp(p, stat_height_tub[p]);
            gdp_top_ |= uint32_t{gdp} << (p - 1);
            n_gdp_top_ += gdp;
        }
        tops_dirty_ = false;
    } else {
        const uint32_t bit = 1u << (x - 1);
        const bool gdp = !gtp(x, stat_height_tub[x]), was_gdp = gdp_top_ & bit;
        gdp_top_ ^= (gdp != was_gdp) ? bit : 0u;
        n_gdp_top_ += static_cast<int32_t>(gdp) - static_cast<int32_t>(was_gdp);
    }
    state.n_gdp_top = n_gdp_top_;

    // Only the three protofilaments around x; the others keep their flags,
    // even where this event changed one of their second contacts.
    refresh_corner(x == 1 ? kPf : x - 1);
    refresh_corner(x);
    refresh_corner(x == kPf ? 1 : x + 1);
    state.n_corner = n_corner_;
    state.n_truecorner = n_truecorner_;
}

}  // namespace mtsim

#include "model/lattice.h"

#include <array>
#include <bit>
#include <cstring>

namespace mtsim {

Lattice::Lattice() : filled_(new uint16_t[kLayers + 2]()), gtp_(new uint16_t[kLayers + 2]()) {
    // Before the initial lattice every site reads as a filled GDP-tubulin.
    for (int32_t y = 1; y <= kLayers; ++y) filled_[y] = (1u << kProtofilaments) - 1;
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
static_assert(kProtofilaments == 13, "the table below is drawn for 13 protofilaments");
constexpr Contacts kContacts[kProtofilaments + 1] = {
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
// is then one bit of it, and each test is one mask: a corner has a filled
// first contact on either side, a true corner a filled first and second
// contact on the same side.
static_assert(std::endian::native == std::endian::little, "rows are read as one little-endian word");
constexpr uint64_t bit_of(Contact c) { return uint64_t{1} << (16 * (c.dy + 1) + (c.x - 1)); }
struct ContactMasks {
    uint64_t first, left_pair, right_pair;
};
constexpr auto kContactMasks = [] {
    std::array<ContactMasks, kProtofilaments + 1> masks{};
    for (int p = 1; p <= kProtofilaments; ++p) {
        const Contacts& c = kContacts[p];
        masks[p] = {bit_of(c.left) | bit_of(c.right), bit_of(c.left) | bit_of(c.second_left),
                    bit_of(c.right) | bit_of(c.second_right)};
    }
    return masks;
}();

}  // namespace

// Three times per event: inlined, and without a branch.
[[gnu::always_inline]] inline void Lattice::refresh_corner(int32_t p) {
    const int32_t h = stat_height_tub[p] + 1;
    uint64_t rows;
    std::memcpy(&rows, &filled_[h - 1], sizeof rows);
    const ContactMasks& m = kContactMasks[p];
    const uint32_t corner = (rows & m.first) != 0;
    const uint32_t truecorner = ((rows & m.left_pair) == m.left_pair) | ((rows & m.right_pair) == m.right_pair);
    const uint32_t was_corner = (corner_ >> (p - 1)) & 1u, was_truecorner = (truecorner_ >> (p - 1)) & 1u;
    corner_ ^= (corner ^ was_corner) << (p - 1);
    truecorner_ ^= (truecorner ^ was_truecorner) << (p - 1);
    n_corner_ += static_cast<int32_t>(corner) - static_cast<int32_t>(was_corner);
    n_truecorner_ += static_cast<int32_t>(truecorner) - static_cast<int32_t>(was_truecorner);
}

void Lattice::set_initial_statistics() {
    for (int32_t p = 1; p <= kProtofilaments; ++p) stat_height_tub[p] = 5;
    corner_ = truecorner_ = 1u;  // (13, 5) and (12, 5) lie beside protofilament 1's next site
    n_corner_ = n_truecorner_ = 1;
    gdp_top_ = 0;
    n_gdp_top_ = 0;
    tops_dirty_ = false;
}

void Lattice::refresh_statistics(int32_t x) {
    // An event changes the top of its own protofilament only (a hydrolysis
    // needs a subunit on top); a regeneration may have changed any.
    if (tops_dirty_) {
        gdp_top_ = 0;
        n_gdp_top_ = 0;
        for (int32_t p = 1; p <= kProtofilaments; ++p) {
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

    // Only the three protofilaments around x; the others keep their flags,
    // even where this event changed one of their second contacts.
    refresh_corner(x == 1 ? kProtofilaments : x - 1);
    refresh_corner(x);
    refresh_corner(x == kProtofilaments ? 1 : x + 1);
}

}  // namespace mtsim

// The microtubule lattice: 13 protofilaments side by side, each a column of
// up to 20000 layers, closed into a tube by the seam between protofilament 13
// and protofilament 1, across which the layers are offset by one and a half:
// site (13, y) faces (1, y+1) and (1, y+2), each with half a lateral contact.
// A site is empty, holds GTP-tubulin or holds GDP-tubulin. Layers 1-3 are the
// fixed seed; layers 4 and 5 can be regenerated to GTP.
//
// Storage: one 13-bit mask per layer for "filled" and one for "GTP" (bit x-1
// for protofilament x), so a site's neighbourhood is a few bit tests on two
// or three adjacent words. An emptied site keeps its GTP bit; an association
// there sets it again.
#pragma once

#include <cstdint>
#include <memory>

namespace mtsim {

inline constexpr int32_t kProtofilaments = 13;
inline constexpr int32_t kLayers = 20000;
static_assert(kProtofilaments <= 16, "a layer is one 16-bit mask");

// The lateral environment of a dissociating top subunit, from which its
// rate is picked: the nucleotide below, the full lateral neighbours, the seam.
struct LateralEnvironment {
    int32_t i;  // 2 when the site below holds GTP, else 1
    int32_t j;  // 1 + filled full lateral neighbours
    int32_t k;  // 1 + filled seam half contacts

    // From the five bits of Lattice::environment_bits. Across the seam the
    // upper contact decides first: by contiguity a filled upper contact
    // implies a filled lower one.
    static constexpr LateralEnvironment of_bits(uint32_t bits) {
        return {1 + static_cast<int32_t>(bits & 1u), 1 + static_cast<int32_t>(((bits >> 1) & 1u) + ((bits >> 2) & 1u)),
                (bits & 8u) ? 3 : (bits & 16u) ? 2 : 1};
    }
};

class Lattice {
public:
    Lattice();

    bool filled(int32_t x, int32_t y) const { return (filled_[y] >> (x - 1)) & 1u; }
    bool gtp(int32_t x, int32_t y) const { return (gtp_[y] >> (x - 1)) & 1u; }
    // 0 empty, 1 GTP-tubulin, 2 GDP-tubulin
    int32_t state_code(int32_t x, int32_t y) const { return !filled(x, y) ? 0 : gtp(x, y) ? 1 : 2; }
    void set_empty(int32_t x, int32_t y, bool empty) { set_bit(filled_[y], x, !empty); }
    void set_gtp(int32_t x, int32_t y, bool gtp) { set_bit(gtp_[y], x, gtp); }

    // The lateral environment of a filled top subunit (x, y), y >= 4, as five
    // bits: 0 the site below holds GTP; 1 and 2 the full neighbours x-1 and
    // x+1 are filled; 3 and 4 the upper and lower seam half contact are filled
    // (protofilament 1 faces (13, y-1) and (13, y-2), protofilament 13 faces
    // (1, y+2) and (1, y+1)).
    uint32_t environment_bits(int32_t x, int32_t y) const {
        // Bits x-2 and x of the row are the neighbours, moved to bits 1 and 2;
        // the row has none beyond protofilaments 1 and 13.
        const uint32_t row = filled_[y];
        uint32_t bits = ((gtp_[y - 1] >> (x - 1)) & 1u) | (((row << 2) >> (x - 1)) & 2u) | (((row << 1) >> (x - 1)) & 4u);
        if (x == 1) {
            // Protofilament 13's bit, moved to bit 3 from layer y-1 and to bit 4 from y-2.
            bits |= ((filled_[y - 1] >> (kProtofilaments - 4)) & 8u) | ((filled_[y - 2] >> (kProtofilaments - 5)) & 16u);
        } else if (x == kProtofilaments) {
            bits |= ((filled_[y + 2] & 1u) << 3) | ((filled_[y + 1] & 1u) << 4);
        }
        return bits;
    }

    // After every executed event: recount the GDP tops, refresh the corner
    // flags of x-1, x, x+1 (around the seam) and recount the corners.
    void refresh_statistics(int32_t x);
    // The seed regeneration changed nucleotides at layers 4 and 5 without a
    // refresh: the next refresh recounts every top.
    void tops_changed() { tops_dirty_ = true; }
    // The flat five-layer tube: only protofilament 1 is a (true) corner.
    void set_initial_statistics();

    bool stat_iscorner(int32_t p) const { return (corner_ >> (p - 1)) & 1u; }
    bool stat_istruecorner(int32_t p) const { return (truecorner_ >> (p - 1)) & 1u; }
    // As of the last refresh: protofilaments whose top subunit holds GDP, and
    // those flagged corner and true corner.
    int32_t n_gdp_top() const { return n_gdp_top_; }
    int32_t n_corner() const { return n_corner_; }
    int32_t n_truecorner() const { return n_truecorner_; }

    // Per protofilament, 1-based (index 0 unused): the layer of its top subunit.
    int32_t stat_height_tub[kProtofilaments + 1] = {};
    // Filled sites and GTP-tubulin sites in layers 4 and above, kept by the
    // event rules, the initial lattice and the seed regeneration.
    int32_t n_tub = 0;
    int32_t n_gtp = 0;

private:
    static void set_bit(uint16_t& word, int32_t x, bool on) {
        const uint16_t bit = static_cast<uint16_t>(1u << (x - 1));
        word = on ? static_cast<uint16_t>(word | bit) : static_cast<uint16_t>(word & ~bit);
    }

    void refresh_corner(int32_t p);

    // Layers 0..kLayers+1; layer 0 and the layer above the lattice are never
    // written and read as empty.
    std::unique_ptr<uint16_t[]> filled_;
    std::unique_ptr<uint16_t[]> gtp_;
    // Bit p-1 per protofilament p.
    uint32_t corner_ = 0;
    uint32_t truecorner_ = 0;
    uint32_t gdp_top_ = 0;
    int32_t n_corner_ = 0, n_truecorner_ = 0, n_gdp_top_ = 0;  // the bits set in the masks
    bool tops_dirty_ = true;
};

}  // namespace mtsim

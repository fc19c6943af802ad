// Which events may happen, and at what rate, on the current lattice: a
// GTP-tubulin joins the lowest empty site of a protofilament; only a top
// subunit above the seed leaves, at a rate set by the nucleotide it sits on
// and its lateral and seam contacts; a subunit hydrolyses its GTP only with
// another subunit on top. The tests run in that order and stop at the first
// that decides, so a site at the seed or an empty one reads nothing further.
#pragma once

#include <cstdint>

#include "model/event_id.h"
#include "model/lattice.h"
#include "model/rate_constants.h"

namespace mtsim {

inline double association_rate(const Lattice& lattice, const RateConstants& rates, int32_t x, int32_t y) {
    return (!lattice.filled(x, y) && lattice.filled(x, y - 1)) ? rates.k_assoc : 0.0;
}

inline double dissociation_rate(const Lattice& lattice, const RateConstants& rates, int32_t x, int32_t y) {
    if (y <= 3 || !lattice.filled(x, y) || lattice.filled(x, y + 1)) return 0.0;
    return rates.dissoc_by_bits[lattice.environment_bits(x, y)];
}

inline double hydrolysis_rate(const Lattice& lattice, const RateConstants& rates, int32_t x, int32_t y) {
    return (y > 3 && lattice.filled(x, y) && lattice.gtp(x, y) && lattice.filled(x, y + 1)) ? rates.k_hydro : 0.0;
}

// The rate of event (x, y, Ev), Ev one of the three types.
template <int32_t Ev>
inline double rate_of(const Lattice& lattice, const RateConstants& rates, int32_t x, int32_t y) {
    static_assert(Ev == ev_association || Ev == ev_dissociation || Ev == ev_hydrolysis);
    if constexpr (Ev == ev_association) {
        return association_rate(lattice, rates, x, y);
    } else if constexpr (Ev == ev_dissociation) {
        return dissociation_rate(lattice, rates, x, y);
    } else {
        return hydrolysis_rate(lattice, rates, x, y);
    }
}

}  // namespace mtsim

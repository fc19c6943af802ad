// The kinetics of the model, derived once from the nine model constants:
// association at k_assoc = c1 * c2 on every protofilament, hydrolysis of a
// covered GTP subunit at k_hydro = c9, and dissociation of a top subunit at a
// rate picked from k_dissoc by its lateral environment (i, j, k): the
// longitudinal bond on GTP or GDP, the full lateral neighbours, the seam half
// contacts. Bond free energies (kT) enter through their exponentials.
#pragma once

#include <cstdint>

#include "model/lattice.h"

namespace mtsim {

struct RateConstants {
    double k_assoc = 0.0;      // every protofilament's next free site
    double k_hydro = 0.0;      // a covered GTP subunit
    double temp[5] = {};       // 1-based: t1..t4
    double k_dissoc[37] = {};  // 1-based: (i, j, k) at i + 3(j-1) + 9(k-1)

    static constexpr int32_t position(int32_t i, int32_t j, int32_t k) { return i + 3 * (j - 1) + 9 * (k - 1); }
    double dissoc(int32_t i, int32_t j, int32_t k) const { return k_dissoc[position(i, j, k)]; }

    // k_dissoc by the five environment bits of a site (Lattice::environment_bits),
    // filled with the table.
    double dissoc_by_bits[32] = {};
};

// `c` is the 1-based model-constant block (entries 1..9 used).
void compute_rate_constants(const double* c, RateConstants& rates);

// Refuses (Fault, status 2) a rate that is negative or not finite: it would
// schedule an event before the present time.
void check_rates(const RateConstants& rates);

}  // namespace mtsim

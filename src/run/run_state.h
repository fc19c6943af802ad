// The scalars that the driver and the model routines share: the clock, the
// event being executed, the lattice counters that feed the table, the two
// rates that do not depend on the neighbourhood and the lattice dimensions.
#pragma once

#include <cstdint>

namespace mtsim {

struct RunState {
    double time = 0.0;
    int32_t ev = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t start_mode = 0;

    int32_t n_tub = 0;         // filled sites in layers 4 and above
    int32_t n_gtp = 0;         // GTP-tubulin sites in layers 4 and above
    int32_t n_gdp_top = 0;     // protofilaments whose top subunit holds GDP
    int32_t n_corner = 0;      // protofilaments flagged corner
    int32_t n_truecorner = 0;  // protofilaments flagged true corner

    double k_assoc = 0.0;
    double k_hydro = 0.0;

    int32_t n_pf = 13;
    int32_t max_height = 20000;
};

}  // namespace mtsim

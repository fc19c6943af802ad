// The starting tube: five layers of GTP-tubulin, the three-layer seed and the
// two regeneration layers above it, and the first 39 events of that lattice.
#include "schedule/rate_update.h"

namespace mtsim {

void Simulation::model1_initiate() {
    compute_rate_constants(cmd.cmdlninput, rates, state);
    check_rates(rates, state);
    if (state.start_mode != 1) return;

    for (int32_t y = 1; y <= 5; ++y) {
        for (int32_t x = 1; x <= state.n_pf; ++x) {
            lattice.set_empty(x, y, false);
            lattice.set_gtp(x, y, true);
        }
    }
    for (int32_t y = 6; y <= state.max_height; ++y) {
        for (int32_t x = 1; x <= state.n_pf; ++x) {
            lattice.set_empty(x, y, true);
            lattice.set_gtp(x, y, false);
        }
    }

    // This order fixes which deviates the first events draw.
    for (int32_t y = 4; y <= 5; ++y) {
        for (int32_t x = 1; x <= state.n_pf; ++x) updaterate<ev_hydrolysis>(x, y);
    }
    for (int32_t x = 1; x <= state.n_pf; ++x) {
        updaterate<ev_dissociation>(x, 5);
        updaterate<ev_association>(x, 6);
    }

    lattice.set_initial_statistics();

    state.n_tub = 26;
    state.n_gtp = 26;
    state.n_gdp_top = 0;
    state.n_corner = 1;
    state.n_truecorner = 1;
}

}  // namespace mtsim

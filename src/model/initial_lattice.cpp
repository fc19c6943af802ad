// The starting tube: five layers of GTP-tubulin, the three-layer seed and the
// two regeneration layers above it, and the first 39 events of that lattice.
#include "model/model.h"

namespace mtsim {

void Model::start(uint32_t clock, const double* constants, int32_t start_mode) {
    random.seed_stream(clock, clock + 37u);
    time = 0.0;
    heap.tree_build();
    model1_initiate(constants, start_mode);
}

void Model::model1_initiate(const double* constants, int32_t start_mode) {
    compute_rate_constants(constants, rates);
    check_rates(rates);
    if (start_mode != 1) return;

    for (int32_t y = 1; y <= 5; ++y) {
        for (int32_t x = 1; x <= kProtofilaments; ++x) {
            lattice.set_empty(x, y, false);
            lattice.set_gtp(x, y, true);
        }
    }
    for (int32_t y = 6; y <= kLayers; ++y) {
        for (int32_t x = 1; x <= kProtofilaments; ++x) {
            lattice.set_empty(x, y, true);
            lattice.set_gtp(x, y, false);
        }
    }

    // This order fixes which deviates the first events draw.
    for (int32_t y = 4; y <= 5; ++y) {
        for (int32_t x = 1; x <= kProtofilaments; ++x) model1_updaterate<ev_hydrolysis>(x, y);
    }
    for (int32_t x = 1; x <= kProtofilaments; ++x) {
        model1_updaterate<ev_dissociation>(x, 5);
        model1_updaterate<ev_association>(x, 6);
    }

    lattice.set_initial_statistics();
    lattice.n_tub = 26;
    lattice.n_gtp = 26;
}

}  // namespace mtsim

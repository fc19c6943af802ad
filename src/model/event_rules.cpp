// What each event does to the lattice, and which events it re-rates, in a
// fixed order (the order decides how the random stream is consumed).
// Association fills the next free site of a protofilament with GTP-tubulin;
// dissociation empties its top site; hydrolysis turns a covered GTP to GDP.
#include "run/simulation.h"

namespace mtsim {

void Simulation::rerate_neighbourhood(int32_t x, int32_t y) {
    model1_updaterate(x, y, ev_association);
    model1_updaterate(x, y, ev_dissociation);
    model1_updaterate(x, y, ev_hydrolysis);
    model1_updaterate(x, y + 1, ev_association);
    model1_updaterate(x, y - 1, ev_dissociation);
    model1_updaterate(x, y - 1, ev_hydrolysis);
    // Right side first, then left. Across the seam (13, y) faces (1, y+1) and
    // (1, y+2); (1, y) is the site below them, and mirrored for protofilament 1.
    if (x <= 12) {
        model1_updaterate(x + 1, y, ev_dissociation);
        model1_updaterate(x + 1, y - 1, ev_dissociation);
    } else {
        model1_updaterate(1, y, ev_dissociation);
        model1_updaterate(1, y + 1, ev_dissociation);
        model1_updaterate(1, y + 2, ev_dissociation);
    }
    if (x >= 2) {
        model1_updaterate(x - 1, y, ev_dissociation);
        model1_updaterate(x - 1, y - 1, ev_dissociation);
    } else {
        model1_updaterate(13, y - 1, ev_dissociation);
        model1_updaterate(13, y - 2, ev_dissociation);
        model1_updaterate(13, y - 3, ev_dissociation);
    }
}

void Simulation::model1_rules() {
    state.ev = heap.tree_ev[1];
    state.x = heap.tree_x[1];
    state.y = heap.tree_y[1];
    const int32_t x = state.x, y = state.y;

    switch (state.ev) {
        case ev_association:
            lattice.stat_height_tub[x] = y;
            ++state.n_tub;
            ++state.n_gtp;
            lattice.mt_isempty(x, y) = 0;
            lattice.mt_boundtogtp(x, y) = kFlagTrue;
            rerate_neighbourhood(x, y);
            break;
        case ev_dissociation:
            --state.n_tub;
            lattice.stat_height_tub[x] = y - 1;
            if (lattice.gtp(x, y)) --state.n_gtp;
            lattice.mt_isempty(x, y) = kFlagTrue;  // the nucleotide flag keeps its value
            rerate_neighbourhood(x, y);
            break;
        case ev_hydrolysis:
            --state.n_gtp;
            lattice.mt_boundtogtp(x, y) = 0;
            // No rate depends on a lateral neighbour's nucleotide.
            model1_updaterate(x, y, ev_hydrolysis);
            model1_updaterate(x, y + 1, ev_dissociation);
            break;
        default:
            break;
    }
    lattice.refresh_statistics(x, state);
}

}  // namespace mtsim

// What each event does to the lattice, and which events it re-rates, in a
// fixed order (the order decides how the random stream is consumed).
// Association fills the next free site of a protofilament with GTP-tubulin;
// dissociation empties its top site; hydrolysis turns a covered GTP to GDP.
#include "schedule/rate_update.h"

namespace mtsim {

// Flattened: the ten or eleven rate updates inline into one body.
[[gnu::flatten]] void Simulation::rerate_neighbourhood(int32_t x, int32_t y) {
    updaterate<ev_association>(x, y);
    updaterate<ev_dissociation>(x, y);
    updaterate<ev_hydrolysis>(x, y);
    updaterate<ev_association>(x, y + 1);
    updaterate<ev_dissociation>(x, y - 1);
    updaterate<ev_hydrolysis>(x, y - 1);
    // Right side first, then left. Across the seam (13, y) faces (1, y+1) and
    // (1, y+2); (1, y) is the site below them, and mirrored for protofilament 1.
    if (x <= 12) {
        updaterate<ev_dissociation>(x + 1, y);
        updaterate<ev_dissociation>(x + 1, y - 1);
    } else {
        updaterate<ev_dissociation>(1, y);
        updaterate<ev_dissociation>(1, y + 1);
        updaterate<ev_dissociation>(1, y + 2);
    }
    if (x >= 2) {
        updaterate<ev_dissociation>(x - 1, y);
        updaterate<ev_dissociation>(x - 1, y - 1);
    } else {
        updaterate<ev_dissociation>(13, y - 1);
        updaterate<ev_dissociation>(13, y - 2);
        updaterate<ev_dissociation>(13, y - 3);
    }
}

void Simulation::model1_rules() {
    const EventHeap::Event root = heap.event_at(1);
    state.ev = root.ev;
    state.x = root.x;
    state.y = root.y;
    const int32_t x = state.x, y = state.y;

    switch (state.ev) {
        case ev_association:
            lattice.stat_height_tub[x] = y;
            ++state.n_tub;
            ++state.n_gtp;
            lattice.set_empty(x, y, false);
            lattice.set_gtp(x, y, true);
            rerate_neighbourhood(x, y);
            break;
        case ev_dissociation:
            --state.n_tub;
            lattice.stat_height_tub[x] = y - 1;
            if (lattice.gtp(x, y)) --state.n_gtp;
            lattice.set_empty(x, y, true);  // the nucleotide flag keeps its value
            rerate_neighbourhood(x, y);
            break;
        case ev_hydrolysis:
            --state.n_gtp;
            lattice.set_gtp(x, y, false);
            // No rate depends on a lateral neighbour's nucleotide.
            updaterate<ev_hydrolysis>(x, y);
            updaterate<ev_dissociation>(x, y + 1);
            break;
        default:
            break;
    }
    lattice.refresh_statistics(x, state);
}

}  // namespace mtsim

// What each event does to the lattice, and which events it re-rates, in a
// fixed order (the order decides how the random stream is consumed).
// Association fills the next free site of a protofilament with GTP-tubulin;
// dissociation empties its top site; hydrolysis turns a covered GTP to GDP.
#include "model/model.h"

namespace mtsim {

// Flattened: the ten or eleven rate updates inline into one body.
[[gnu::flatten]] void Model::rerate_neighbourhood(int32_t x, int32_t y) {
    model1_updaterate<ev_association>(x, y);
    model1_updaterate<ev_dissociation>(x, y);
    model1_updaterate<ev_hydrolysis>(x, y);
    model1_updaterate<ev_association>(x, y + 1);
    model1_updaterate<ev_dissociation>(x, y - 1);
    model1_updaterate<ev_hydrolysis>(x, y - 1);
    // Right side first, then left. Across the seam (13, y) faces (1, y+1) and
    // (1, y+2); (1, y) is the site below them, and mirrored for protofilament 1.
    if (x < kProtofilaments) {
        model1_updaterate<ev_dissociation>(x + 1, y);
        model1_updaterate<ev_dissociation>(x + 1, y - 1);
    } else {
        model1_updaterate<ev_dissociation>(1, y);
        model1_updaterate<ev_dissociation>(1, y + 1);
        model1_updaterate<ev_dissociation>(1, y + 2);
    }
    if (x > 1) {
        model1_updaterate<ev_dissociation>(x - 1, y);
        model1_updaterate<ev_dissociation>(x - 1, y - 1);
    } else {
        model1_updaterate<ev_dissociation>(kProtofilaments, y - 1);
        model1_updaterate<ev_dissociation>(kProtofilaments, y - 2);
        model1_updaterate<ev_dissociation>(kProtofilaments, y - 3);
    }
}

Event Model::model1_rules() {
    const Event e = decode(heap.root_id());
    const int32_t x = e.x, y = e.y;
    switch (e.ev) {
        case ev_association:
            lattice.stat_height_tub[x] = y;
            ++lattice.n_tub;
            ++lattice.n_gtp;
            lattice.set_empty(x, y, false);
            lattice.set_gtp(x, y, true);
            rerate_neighbourhood(x, y);
            break;
        case ev_dissociation:
            --lattice.n_tub;
            lattice.stat_height_tub[x] = y - 1;
            if (lattice.gtp(x, y)) --lattice.n_gtp;
            lattice.set_empty(x, y, true);  // the GTP bit keeps its value
            rerate_neighbourhood(x, y);
            break;
        case ev_hydrolysis:
            --lattice.n_gtp;
            lattice.set_gtp(x, y, false);
            // No rate depends on a lateral neighbour's nucleotide.
            model1_updaterate<ev_hydrolysis>(x, y);
            model1_updaterate<ev_dissociation>(x, y + 1);
            break;
        default:
            break;
    }
    lattice.refresh_statistics(x);
    return e;
}

}  // namespace mtsim

/*
 * Recomputes from the lattice what the model keeps up to date event by event, and reports the
 * first disagreement as text. check_consistency compares sites, rates and counters, using
 * expected_rate as its own statement of the rules; step advances a simulation by one event between
 * such checks.
 */
#include "consistency_check.h"

#include <algorithm>

#include "heap_check.h"

namespace mtsim::testing {
namespace {

// The rules, read again from the model's definition.
double expected_rate(const Model& m, int32_t x, int32_t y, int32_t ev) {
    const Lattice& l = m.lattice;
    // Layers outside 1..kLayers count as empty, so the rules may ask for y - 1 or y + 2 at the
    // edges.
    auto filled = [&](int32_t px, int32_t py) { return py >= 1 && py <= kLayers && l.filled(px, py); };
    switch (ev) {
        case ev_association:
            return !filled(x, y) && filled(x, y - 1) ? m.rates.k_assoc : 0.0;
        case ev_dissociation: {
            if (y <= 3 || !filled(x, y) || filled(x, y + 1)) return 0.0;
            const int32_t i = l.gtp(x, y - 1) ? 2 : 1;
            int32_t nf = 0, ns = 0;
            if (x > 1) nf += filled(x - 1, y);
            if (x < kProtofilaments) nf += filled(x + 1, y);
            // The two edge protofilaments meet with a shift in height: (1, 10) touches layers 9
            // and 8 of the last one, and from there layer 8 looks back at 9 and 10.
            if (x == 1) ns = filled(kProtofilaments, y - 1) + filled(kProtofilaments, y - 2);
            if (x == kProtofilaments) ns = filled(1, y + 1) + filled(1, y + 2);
            return m.rates.dissoc(i, 1 + nf, 1 + ns);
        }
        default:
            return y > 3 && filled(x, y) && l.gtp(x, y) && filled(x, y + 1) ? m.rates.k_hydro : 0.0;
    }
}

}  // namespace

std::string check_consistency(const Simulation& sim, bool whole_heap) {
    const Model& m = sim.model;
    const Lattice& l = m.lattice;
    const EventHeap& h = m.heap;
    int32_t n_tub = 0, n_gtp = 0;
    for (int32_t x = 1; x <= kProtofilaments; ++x) {
        const int32_t top = l.stat_height_tub[x];
        if (top < 3) return "protofilament " + std::to_string(x) + " below the seed";
        // Looks five layers past the top to catch stray subunits; the counters leave out seed
        // layers 1..3.
        for (int32_t y = 1; y <= std::min(top + 5, kLayers); ++y) {
            if (l.filled(x, y) != (y <= top)) return "contiguity broken at " + std::to_string(x) + "," + std::to_string(y);
            if (y >= 4 && y <= top) {
                ++n_tub;
                n_gtp += l.gtp(x, y);
            }
        }
        // Includes the association site at top + 1 and two layers above it, which must be
        // never-firing.
        for (int32_t y = 1; y <= std::min(top + 3, kLayers); ++y) {
            for (int32_t ev : {ev_association, ev_dissociation, ev_hydrolysis}) {
                const int32_t id = event_id(x, y, ev);
                const int32_t n = h.node_of(id);
                if (h.id_at(n) != id) return "index broken for id " + std::to_string(id);
                const double want = expected_rate(m, x, y, ev);
                const bool timed = !h.never_at(n);
                // An entry is timed exactly when its rate is nonzero, and never earlier than the
                // clock.
                if (h.rate_of_event(id) != want || timed != (want != 0.0) || (timed && h.time_at(n) < m.time)) {
                    return "entry (" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(ev) +
                           ") has rate " + std::to_string(h.rate_of_event(id)) + ", expected " + std::to_string(want);
                }
            }
        }
    }
    if (n_tub != l.n_tub) return "n_tub " + std::to_string(l.n_tub) + " vs lattice " + std::to_string(n_tub);
    if (n_gtp != l.n_gtp) return "n_gtp " + std::to_string(l.n_gtp) + " vs lattice " + std::to_string(n_gtp);
    return whole_heap ? check_heap(h) : "";
}

Stop step(Simulation& sim) {
    // Needs a timed root: root_time gives 0 for a never-firing one, which would set the clock
    // back. The clock moves first, so the output call and the rules see the event's time.
    sim.model.time = sim.model.heap.root_time();
    sim.output_before_event();
    const Event e = sim.model.model1_rules();
    return sim.output_after_event(e.x);
}

}  // namespace mtsim::testing

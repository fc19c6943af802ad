#include "consistency_check.h"

#include <algorithm>

namespace mtsim::testing {
namespace {

constexpr int32_t kMovableNodes = 3 * kLayers * kProtofilaments;

// The rules, read again from the model's definition.
double expected_rate(const Simulation& sim, int32_t x, int32_t y, int32_t ev) {
    const Lattice& l = sim.lattice;
    auto filled = [&](int32_t px, int32_t py) { return py >= 1 && py <= kLayers && l.filled(px, py); };
    switch (ev) {
        case 1:
            return !filled(x, y) && filled(x, y - 1) ? sim.state.k_assoc : 0.0;
        case 2: {
            if (y <= 3 || !filled(x, y) || filled(x, y + 1)) return 0.0;
            const int32_t i = l.gtp(x, y - 1) ? 2 : 1;
            int32_t nf = 0, ns = 0;
            if (x > 1) nf += filled(x - 1, y);
            if (x < 13) nf += filled(x + 1, y);
            if (x == 1) ns = filled(13, y - 1) + filled(13, y - 2);
            if (x == 13) ns = filled(1, y + 1) + filled(1, y + 2);
            return sim.rates.dissoc(i, 1 + nf, 1 + ns);
        }
        default:
            return y > 3 && filled(x, y) && l.gtp(x, y) && filled(x, y + 1) ? sim.state.k_hydro : 0.0;
    }
}

}  // namespace

std::string check_consistency(const Simulation& sim, bool whole_heap) {
    const Lattice& l = sim.lattice;
    const EventHeap& h = sim.heap;
    int32_t n_tub = 0, n_gtp = 0;
    for (int32_t x = 1; x <= 13; ++x) {
        const int32_t top = l.stat_height_tub[x];
        if (top < 3) return "protofilament " + std::to_string(x) + " below the seed";
        for (int32_t y = 1; y <= std::min(top + 5, kLayers); ++y) {
            if (l.filled(x, y) != (y <= top)) return "contiguity broken at " + std::to_string(x) + "," + std::to_string(y);
            if (y >= 4 && y <= top) {
                ++n_tub;
                n_gtp += l.gtp(x, y);
            }
        }
        for (int32_t y = 1; y <= std::min(top + 3, kLayers); ++y) {
            for (int32_t ev = 1; ev <= 3; ++ev) {
                const int32_t n = h.mtev_treeindx(x, y, ev);
                if (h.tree_x(n) != x || h.tree_y(n) != y || h.tree_ev(n) != ev) return "index map broken";
                const double want = expected_rate(sim, x, y, ev);
                const bool timed = !(h.tree_never(n));
                if (h.tree_rate(n) != want || timed != (want != 0.0) || (timed && h.tree_time(n) < sim.state.time)) {
                    return "entry (" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(ev) +
                           ") has rate " + std::to_string(h.tree_rate(n)) + ", expected " + std::to_string(want);
                }
            }
        }
    }
    if (n_tub != sim.state.n_tub) return "n_tub " + std::to_string(sim.state.n_tub) + " vs lattice " + std::to_string(n_tub);
    if (n_gtp != sim.state.n_gtp) return "n_gtp " + std::to_string(sim.state.n_gtp) + " vs lattice " + std::to_string(n_gtp);
    if (whole_heap) {
        for (int32_t n = 2; n <= kMovableNodes; ++n) {
            const int32_t p = n / 2;
            const bool n_timed = !(h.tree_never(n)), p_timed = !(h.tree_never(p));
            if (n_timed && (!p_timed || h.tree_time(n) < h.tree_time(p))) return "heap order broken at " + std::to_string(n);
            if (h.mtev_treeindx(h.tree_x(n), h.tree_y(n), h.tree_ev(n)) != n) return "index map broken";
        }
    }
    return "";
}

Stop step(Simulation& sim) {
    sim.state.time = sim.heap.tree_time(1);
    sim.output_before_event();
    sim.model1_rules();
    return sim.output_after_event();
}

}  // namespace mtsim::testing

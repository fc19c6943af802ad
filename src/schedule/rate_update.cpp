// The one place where an event's rate and scheduled time change: the rate
// from the current lattice, then the next-reaction rescheduling: a fresh
// exponential time only when the entry was never-firing or its time has come,
// otherwise the remaining wait kept (same rate) or stretched by r_old / r.
#include <cmath>

#include "run/simulation.h"

namespace mtsim {

double Simulation::rate_of(int32_t x, int32_t y, int32_t ev) const {
    const Lattice& l = lattice;
    switch (ev) {
        case ev_association:
            return (!l.filled(x, y) && l.filled(x, y - 1)) ? state.k_assoc : 0.0;
        case ev_dissociation: {
            // Only a top subunit above the seed leaves.
            if (y <= 3 || !l.filled(x, y) || l.filled(x, y + 1)) return 0.0;
            const LateralEnvironment e = l.lateral_environment(x, y);
            return rates.dissoc(e.i, e.j, e.k);
        }
        case ev_hydrolysis:
            return (y > 3 && l.filled(x, y) && l.gtp(x, y) && l.filled(x, y + 1)) ? state.k_hydro : 0.0;
        default:
            return 0.0;
    }
}

void Simulation::model1_updaterate(int32_t x, int32_t y, int32_t ev) {
    const double r = rate_of(x, y, ev);
    const int32_t n = heap.mtev_treeindx(x, y, ev);
    const double now = state.time;
    if (r == 0.0) {
        heap.tree_never[n] = kFlagTrue;
        heap.tree_time[n] = 0.0;
        heap.tree_rate[n] = 0.0;
    } else {
        const double r_old = heap.tree_rate[n];
        const double t_old = heap.tree_time[n];
        double t;
        if (r_old == 0.0 || t_old <= now) {
            const double u = random.next_uniform();
            t = now - std::log(u) / r;
        } else if (r_old == r) {
            t = t_old;
        } else {
            t = now + (r_old * (t_old - now)) / r;
        }
        heap.tree_time[n] = t;
        heap.tree_rate[n] = r;
        heap.tree_never[n] = 0;
    }
    heap.tree_repair(n);
}

}  // namespace mtsim

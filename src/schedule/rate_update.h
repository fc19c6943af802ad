// The one place where an event's rate and scheduled time change: the rate
// from the current lattice, then the next-reaction rescheduling: a fresh
// exponential time only when the entry was never-firing or its time has come,
// otherwise the remaining wait kept (same rate) or stretched by r_old / r.
// Inline: it runs ten or eleven times per event.
#pragma once


#include "simulation.h"

namespace mtsim {

inline double Simulation::association_rate(int32_t x, int32_t y) const {
    return (!lattice.filled(x, y) && lattice.filled(x, y - 1)) ? state.k_assoc : 0.0;
}

inline double Simulation::dissociation_rate(int32_t x, int32_t y) const {
    // Only a top subunit above the seed leaves.
    if (y <= 3 || !lattice.filled(x, y) || lattice.filled(x, y + 1)) return 0.0;
    return rates.dissoc_by_bits[lattice.environment_bits(x, y)];
}

inline double Simulation::hydrolysis_rate(int32_t x, int32_t y) const {
    return (y > 3 && lattice.filled(x, y) && lattice.gtp(x, y) && lattice.filled(x, y + 1)) ? state.k_hydro : 0.0;
}

template <int32_t Ev>
inline void Simulation::updaterate(int32_t x, int32_t y) {
    const double r = Ev == ev_association    ? association_rate(x, y)
                     : Ev == ev_dissociation ? dissociation_rate(x, y)
                                             : hydrolysis_rate(x, y);
    const int32_t id = event_id(x, y, Ev);
    const double r_old = heap.rate_of_event(id);  // 0 exactly when never-firing
    if (r == 0.0) {
        if (r_old != 0.0) heap.make_never(id);
        return;  // never-firing stays never-firing: nothing moves
    }
    const double now = state.time;
    const double t_old = heap.time_of_event(id);
    double t;
    if (r_old == 0.0 || t_old <= now) {
        t = now - random.next_log_uniform() / r;
    } else if (r_old == r) {
        return;  // the time is kept and the entry stays where it is
    } else {
        t = now + (r_old * (t_old - now)) / r;
    }
    heap.schedule(id, t, r);
}

}  // namespace mtsim

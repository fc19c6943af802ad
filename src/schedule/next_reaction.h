// The next-reaction rescheduling of one event whose rate has just been
// computed: a fresh exponential time only when the event was never-firing or
// its time has come, otherwise the remaining wait kept (same rate) or
// stretched by r_old / r; a zero rate makes it never-firing. At most one
// deviate is drawn, so the order of the calls fixes how the random stream is
// consumed. Inline: it runs ten or eleven times per event.
#pragma once

#include <cstdint>

#include "schedule/event_heap.h"
#include "schedule/random_stream.h"

namespace mtsim {

// Event `id` gets rate r (r >= 0) at the present time `now`.
inline void reschedule(EventHeap& heap, RandomStream& random, double now, int32_t id, double r) {
    const double r_old = heap.rate_of_event(id);  // 0 exactly when never-firing
    if (r == 0.0) {
        if (r_old != 0.0) heap.make_never(id);
        return;  // never-firing stays never-firing: nothing moves
    }
    if (r_old == 0.0) {
        heap.make_timed(id, now - random.next_log_uniform() / r, r);
        return;
    }
    const double t_old = heap.time_of_event(id);
    double t;
    if (t_old <= now) {
        t = now - random.next_log_uniform() / r;
    } else if (r_old == r) {
        return;  // the time is kept and the entry stays where it is
    } else {
        t = now + (r_old * (t_old - now)) / r;
    }
    heap.schedule(id, t, r);
}

}  // namespace mtsim

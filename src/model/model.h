// The model of one microtubule end: the lattice, its rate constants and the
// schedule of its events (heap, random stream, present time), with the model
// routines that change them. Every rate change goes through
// model1_updaterate: the rate from the rules, then the next-reaction
// rescheduling. The routines fix the order of their rate updates, which
// decides how the random stream is consumed.
#pragma once

#include <cstdint>

#include "model/event_id.h"
#include "model/lattice.h"
#include "model/rate_constants.h"
#include "model/rate_rules.h"
#include "schedule/event_heap.h"
#include "schedule/next_reaction.h"
#include "schedule/random_stream.h"

namespace mtsim {

class Model {
public:
    Model() : heap(kEventIds) {}

    // A run's start at time 0: the random stream seeded from the clock count
    // `clock` (the second seed 37 above it), the heap built, then
    // model1_initiate.
    void start(uint32_t clock, const double* constants, int32_t start_mode);
    // The rate constants from the 1-based model-constant block (Fault when
    // one is refused), then, in start mode 1, the initial lattice and its
    // first events. Expects a freshly built heap.
    void model1_initiate(const double* constants, int32_t start_mode);
    // Executes the event at the root of the heap and returns it.
    Event model1_rules();
    // Restores GTP in layers 4 and 5 of a tube shrunk back to its seed.
    void model1_reset();

    // Event (x, y, Ev) gets the rate the lattice gives it now, and its time.
    template <int32_t Ev>
    void model1_updaterate(int32_t x, int32_t y) {
        reschedule(heap, random, time, event_id(x, y, Ev), rate_of<Ev>(lattice, rates, x, y));
    }

    double time = 0.0;  // the present: the time of the event last taken from the root
    Lattice lattice;
    RateConstants rates;
    EventHeap heap;
    RandomStream random;

private:
    void rerate_neighbourhood(int32_t x, int32_t y);
};

}  // namespace mtsim

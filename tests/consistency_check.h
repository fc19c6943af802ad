// A consistency check of a running simulation against its lattice:
// contiguity, the counters, every event's rate against an independent reading
// of the rules, and the heap's invariants. The GDP-top count and the corner
// flags are left out: they lag the lattice by design.
#pragma once

#include <string>

#include "simulation.h"

namespace mtsim::testing {

// Empty when consistent, else what is wrong. `whole_heap` also checks every
// node of the heap (slow: use it on a sample of events).
std::string check_consistency(const Simulation& sim, bool whole_heap);

// One event as the driver runs it, output schedule included.
Stop step(Simulation& sim);

}  // namespace mtsim::testing

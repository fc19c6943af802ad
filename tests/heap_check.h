// A check of the event heap's invariants over every stored node: heap order
// (no entry earlier than its parent's), the index both ways, and never-firing
// entries carrying rate and time 0 while timed ones carry their node's time.
#pragma once

#include <string>

#include "schedule/event_heap.h"

namespace mtsim::testing {

// Empty when every invariant holds, else the first one broken and where.
std::string check_heap(const EventHeap& heap);

}  // namespace mtsim::testing

/*
 * Walks the nodes upwards from 1 and returns at the first broken rule, so the parent of each node
 * has already passed.
 */
#include "heap_check.h"

namespace mtsim::testing {

std::string check_heap(const EventHeap& h) {
    for (int32_t n = 1; n <= h.events(); ++n) {
        const int32_t id = h.id_at(n);
        // The range test comes first, so node_of is never asked about an id outside the heap.
        if (id < 1 || id > h.events() || h.node_of(id) != n) return "index broken at node " + std::to_string(n);
        if (h.never_at(n)) {
            if (h.rate_of_event(id) != 0.0 || h.time_of_event(id) != 0.0) {
                return "never-firing id " + std::to_string(id) + " keeps a rate or a time";
            }
        } else if (h.rate_of_event(id) <= 0.0 || h.time_of_event(id) != h.time_at(n)) {
            return "timed id " + std::to_string(id) + " disagrees with its node " + std::to_string(n);
        }
        // Node 13 has parent 6; equal times are in order.
        const int32_t p = n / 2;
        if (n > 1 && !h.never_at(n) && (h.never_at(p) || h.time_at(n) < h.time_at(p))) {
            return "heap order broken at node " + std::to_string(n);
        }
    }
    return "";
}

}  // namespace mtsim::testing

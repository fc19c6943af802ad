#include "schedule/event_heap.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace mtsim {

namespace {

// Large tables on transparent huge pages where the system offers them: the
// sifts touch nodes all over the heap, and fewer pages mean fewer TLB misses.
void* allocate(size_t bytes, bool zero) {
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (p == nullptr) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);
    if (zero) std::memset(p, 0, bytes);
    return p;
}

}  // namespace

void EventHeap::FreeDeleter::operator()(void* p) const { std::free(p); }

EventHeap::EventHeap()
    : nodes_(static_cast<Node*>(allocate(sizeof(Node) * (kMovableNodes + 2), false))),
      index_(static_cast<int32_t*>(allocate(sizeof(int32_t) * (kMovableNodes + 1), false))),
      events_(static_cast<EventState*>(allocate(sizeof(EventState) * (kMovableNodes + 1), false))) {}

void EventHeap::tree_build() {
    nodes_[0] = {0, 0};  // the root sentinel: timed, time 0
    for (int32_t n = 1; n <= kMovableNodes; ++n) {
        nodes_[n] = {kNeverKey, static_cast<uint32_t>(n)};
        index_[n] = n * static_cast<int32_t>(sizeof(Node));
        events_[n] = {0.0, 0.0};
    }
    nodes_[kMovableNodes + 1] = {kNeverKey, 0};  // every child beyond: never-firing
    index_[0] = 0;
    events_[0] = {0.0, 0.0};
}

void EventHeap::set_entry_and_repair(int32_t n, double time, double rate, bool never) {
    const int32_t id = id_at(n);
    if (never) {
        make_never(id);
    } else {
        schedule(id, time, rate);
    }
}

}  // namespace mtsim

#include "schedule/event_heap.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace mtsim {

namespace {

// Large tables on transparent huge pages where the system offers them: the
// sifts touch nodes all over the heap, and fewer pages mean fewer TLB misses.
void* allocate(size_t bytes) {
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (p == nullptr) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

}  // namespace

void EventHeap::FreeDeleter::operator()(void* p) const { std::free(p); }

EventHeap::EventHeap(int32_t events)
    : events_count_(events),
      last_offset_(static_cast<size_t>(events) * sizeof(Node)),
      nodes_(static_cast<Node*>(allocate(sizeof(Node) * (static_cast<size_t>(events) + 2)))),
      index_(static_cast<int32_t*>(allocate(sizeof(int32_t) * (static_cast<size_t>(events) + 1)))),
      events_(static_cast<EventState*>(allocate(sizeof(EventState) * (static_cast<size_t>(events) + 1)))) {}

void EventHeap::tree_build() {
    nodes_[0] = {0, 0};  // the root sentinel: timed, time 0
    for (int32_t n = 1; n <= events_count_; ++n) {
        nodes_[n] = {kNeverKey, static_cast<uint32_t>(n)};
        index_[n] = n * static_cast<int32_t>(sizeof(Node));
        events_[n] = {0.0, 0.0};
    }
    nodes_[events_count_ + 1] = {kNeverKey, 0};  // the leaf sentinel: never-firing
    index_[0] = 0;
    events_[0] = {0.0, 0.0};
}

}  // namespace mtsim

#include "schedule/event_heap.h"

#include <utility>

namespace mtsim {

namespace {
constexpr int32_t kTrue = -1;  // a flag is a word with all bits set
constexpr int32_t kArraySize = kEntryNodes + 3;
}  // namespace

EventHeap::EventHeap()
    : tree_parent(new int32_t[kArraySize]()),
      tree_child1(new int32_t[kArraySize]()),
      tree_child2(new int32_t[kArraySize]()),
      tree_ev(new int32_t[kArraySize]()),
      tree_x(new int32_t[kArraySize]()),
      tree_y(new int32_t[kArraySize]()),
      tree_never(new int32_t[kArraySize]()),
      tree_time(new double[kArraySize]()),
      tree_rate(new double[kArraySize]()),
      treeindx_(new int32_t[kEntryNodes + 1]()) {}

void EventHeap::tree_build() {
    tree_parent[1] = kRootSentinel;
    for (int32_t n = 1; n <= kEntryNodes; ++n) {
        const int64_t c1 = 2 * int64_t{n}, c2 = c1 + 1;
        tree_child1[n] = c1 <= kEntryNodes ? static_cast<int32_t>(c1) : kLeafSentinel;
        tree_child2[n] = c2 <= kEntryNodes ? static_cast<int32_t>(c2) : kLeafSentinel;
        if (c1 <= kEntryNodes) tree_parent[c1] = n;
        if (c2 <= kEntryNodes) tree_parent[c2] = n;
    }
    int32_t n = 1;
    for (int32_t ev = 1; ev <= kEventTypes; ++ev) {
        for (int32_t y = 1; y <= kLayers; ++y) {
            for (int32_t x = 1; x <= kProtofilaments; ++x) {
                tree_ev[n] = ev;
                tree_x[n] = x;
                tree_y[n] = y;
                tree_time[n] = 0.0;
                tree_rate[n] = 0.0;
                tree_never[n] = kTrue;
                mtev_treeindx(x, y, ev) = n;
                ++n;
            }
        }
    }
    tree_time[kRootSentinel] = 0.0;
    tree_never[kRootSentinel] = 0;
    tree_time[kLeafSentinel] = 0.0;
    tree_never[kLeafSentinel] = kTrue;
}

void EventHeap::swap_entries(int32_t a, int32_t b) {
    std::swap(tree_ev[a], tree_ev[b]);
    std::swap(tree_x[a], tree_x[b]);
    std::swap(tree_y[a], tree_y[b]);
    std::swap(tree_time[a], tree_time[b]);
    std::swap(tree_rate[a], tree_rate[b]);
    std::swap(tree_never[a], tree_never[b]);
    mtev_treeindx(tree_x[a], tree_y[a], tree_ev[a]) = a;
    mtev_treeindx(tree_x[b], tree_y[b], tree_ev[b]) = b;
}

int32_t EventHeap::tree_siftup(int32_t n) {
    if (never(n)) return n;  // a never-firing entry never moves up
    for (;;) {
        const int32_t p = tree_parent[n];
        // Equal times stop the climb: the entry that was above stays above.
        if (!(never(p) || tree_time[p] > tree_time[n])) return n;
        swap_entries(n, p);
        n = p;
    }
}

void EventHeap::tree_siftdown(int32_t n) {
    for (;;) {
        const int32_t c1 = tree_child1[n], c2 = tree_child2[n];
        int32_t c;
        if (!never(c1) && !never(c2)) {
            c = tree_time[c1] < tree_time[c2] ? c1 : c2;  // equal times: the second child
        } else if (!never(c1)) {
            c = c1;
        } else if (!never(c2)) {
            c = c2;
        } else {
            return;
        }
        if (!(never(n) || tree_time[n] > tree_time[c])) return;
        swap_entries(n, c);
        n = c;
    }
}

}  // namespace mtsim

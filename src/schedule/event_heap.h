// The schedule: one indexed binary min-heap over every possible event,
// (event type, layer, protofilament) = 10 x 20000 x 13 entries.
//
//   node 1 is the root; node n has parent n/2 and children 2n, 2n+1.
//   N+1 is the root sentinel (timed, time 0): a climb stops below it.
//   N+2 is the leaf sentinel (never-firing): it stands for every missing child.
//
// Order: a timed entry is earlier than a never-firing one; two timed entries
// by strictly smaller time. Ties are not ordered, so the sifts decide them:
// equal times stop a climb, and on equal child times the second child is taken.
// The node numbering and these tie rules pick the next event when times are
// equal, so they are part of the trajectory.
//
// Entries are built in the order ev (outermost), y, x: the entry of (x, y, ev)
// starts at node x + 13(y-1) + 260000(ev-1); mtev_treeindx follows it as it moves.
#pragma once

#include <cstdint>
#include <memory>

namespace mtsim {

inline constexpr int32_t kProtofilaments = 13;
inline constexpr int32_t kLayers = 20000;
inline constexpr int32_t kEventTypes = 10;
inline constexpr int32_t kEntryNodes = kEventTypes * kLayers * kProtofilaments;  // 2,600,000
inline constexpr int32_t kRootSentinel = kEntryNodes + 1;
inline constexpr int32_t kLeafSentinel = kEntryNodes + 2;

class EventHeap {
public:
    EventHeap();

    void tree_build();
    // Restores the heap after the time, rate or never flag at node n changed.
    void tree_repair(int32_t n) { tree_siftdown(tree_siftup(n)); }

    // The node that holds the entry of (x, y, ev).
    int32_t& mtev_treeindx(int32_t x, int32_t y, int32_t ev) { return treeindx_[position(x, y, ev)]; }
    int32_t mtev_treeindx(int32_t x, int32_t y, int32_t ev) const { return treeindx_[position(x, y, ev)]; }

    // One array per field, 1-based by node; index 0 is unused.
    std::unique_ptr<int32_t[]> tree_parent, tree_child1, tree_child2;
    std::unique_ptr<int32_t[]> tree_ev, tree_x, tree_y, tree_never;
    std::unique_ptr<double[]> tree_time, tree_rate;

    // Returns the node where the entry stands afterwards.
    int32_t tree_siftup(int32_t n);
    void tree_siftdown(int32_t n);

private:
    static int32_t position(int32_t x, int32_t y, int32_t ev) {
        return x + kProtofilaments * (y - 1) + kLayers * kProtofilaments * (ev - 1);
    }
    bool never(int32_t n) const { return (tree_never[n] & 1) != 0; }
    void swap_entries(int32_t a, int32_t b);

    std::unique_ptr<int32_t[]> treeindx_;
};

}  // namespace mtsim

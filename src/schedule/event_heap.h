// The schedule: one indexed binary min-heap over every possible event,
// (event type, layer, protofilament) = 10 x 20000 x 13 = 2,600,000 entries.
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
// starts at node x + 13(y-1) + 260000(ev-1), which is also its event id.
//
// Storage. Only types 1..3 ever get a rate, so only they move: the reserved
// types 4..10 stay never-firing at their build nodes 780,001..2,600,000 for
// the whole run and are not stored; the accessors answer for them from the
// node number. Each stored node holds a sort key and the event id; the rate,
// time and node of an event are kept by event id. The key of a timed entry is
// the bit pattern of its time (times are never negative, so the patterns order
// as the values, +inf included); a never-firing entry has the largest key.
// One unsigned comparison then decides the order, ties and sentinels exactly:
// node 0 plays the root sentinel (key 0) and node 780,001 stands for every
// child beyond the stored nodes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace mtsim {

inline constexpr int32_t kProtofilaments = 13;
inline constexpr int32_t kLayers = 20000;
inline constexpr int32_t kEventTypes = 10;
inline constexpr int32_t kEntryNodes = kEventTypes * kLayers * kProtofilaments;  // 2,600,000
inline constexpr int32_t kRootSentinel = kEntryNodes + 1;
inline constexpr int32_t kLeafSentinel = kEntryNodes + 2;
inline constexpr int32_t kMovableNodes = 3 * kLayers * kProtofilaments;  // 780,000

// The event id of (x, y, ev): its build node.
constexpr int32_t event_id(int32_t x, int32_t y, int32_t ev) {
    return x + kProtofilaments * (y - 1) + kLayers * kProtofilaments * (ev - 1);
}

class EventHeap {
public:
    static constexpr uint64_t kNeverKey = ~uint64_t{0};

    EventHeap();

    void tree_build();

    // --- The per-event interface of the rate update ---
    double rate_of_event(int32_t id) const { return events_[id].rate; }
    // The scheduled time of a timed event (0 for a never-firing one), kept by
    // event id beside its rate: the rate update reads both from one line.
    double time_of_event(int32_t id) const { return events_[id].time; }
    bool never_at(int32_t n) const { return nodes_[n].key == kNeverKey; }
    double time_at(int32_t n) const { return never_at(n) ? 0.0 : std::bit_cast<double>(nodes_[n].key); }
    int32_t id_at(int32_t n) const { return static_cast<int32_t>(nodes_[n].id); }
    // The root's entry, as the driver reads it.
    bool root_never() const { return nodes_[1].key == kNeverKey; }
    struct Event {
        int32_t x, y, ev;
    };
    // The coordinates of an event id: the inverse of event_id.
    static Event decode(int32_t id) {
        const uint32_t q = static_cast<uint32_t>(id) - 1;
        const uint32_t layer_and_type = q / kProtofilaments;
        return {static_cast<int32_t>(q % kProtofilaments) + 1, static_cast<int32_t>(layer_and_type % kLayers) + 1,
                static_cast<int32_t>(layer_and_type / kLayers) + 1};
    }
    // The coordinates of the entry at a stored node.
    Event event_at(int32_t n) const { return decode(id_at(n)); }

    // Entry `id` becomes timed at time t (t >= 0) with rate r, or never-firing;
    // the heap is repaired from its node. The caller skips calls that change nothing.
    void schedule(int32_t id, double t, double r) {
        const size_t off = static_cast<uint32_t>(index_[id]);
        const uint64_t key = std::bit_cast<uint64_t>(t);
        const uint64_t old = key_at(reinterpret_cast<char*>(nodes_.get()), off);
        events_[id] = {r, t};
        if (key < old) {
            siftup_hole(off, key, static_cast<uint32_t>(id));
        } else {
            siftdown_hole(off, key, static_cast<uint32_t>(id));
        }
    }
    void make_never(int32_t id) {
        events_[id] = {0.0, 0.0};
        siftdown_hole(static_cast<uint32_t>(index_[id]), kNeverKey, static_cast<uint32_t>(id));
    }

    // --- The heap as its node numbering defines it, for any node 1..N+2 ---
    int32_t tree_parent(int32_t n) const { return n == 1 ? kRootSentinel : n / 2; }
    int32_t tree_child1(int32_t n) const { return 2 * int64_t{n} <= kEntryNodes ? 2 * n : kLeafSentinel; }
    int32_t tree_child2(int32_t n) const { return 2 * int64_t{n} + 1 <= kEntryNodes ? 2 * n + 1 : kLeafSentinel; }
    int32_t tree_ev(int32_t n) const { return n > kEntryNodes ? 0 : decode(stored_id(n)).ev; }
    int32_t tree_x(int32_t n) const { return n > kEntryNodes ? 0 : decode(stored_id(n)).x; }
    int32_t tree_y(int32_t n) const { return n > kEntryNodes ? 0 : decode(stored_id(n)).y; }
    double tree_time(int32_t n) const { return n <= kMovableNodes ? time_at(n) : 0.0; }
    double tree_rate(int32_t n) const { return n <= kMovableNodes ? events_[id_at(n)].rate : 0.0; }
    bool tree_never(int32_t n) const { return n == kRootSentinel ? false : n <= kMovableNodes ? never_at(n) : true; }
    int32_t mtev_treeindx(int32_t x, int32_t y, int32_t ev) const {
        const int32_t id = event_id(x, y, ev);
        return ev <= 3 ? index_[id] / static_cast<int32_t>(sizeof(Node)) : id;
    }

    // Test access: set the entry at node n and repair from there, as the rate
    // update does (time and rate 0 with never = true for a never-firing entry).
    void set_entry_and_repair(int32_t n, double time, double rate, bool never);

private:
    struct alignas(16) Node {
        uint64_t key;
        uint32_t id;
    };
    static_assert(sizeof(Node) == 16, "siblings share a cache line");

    int32_t stored_id(int32_t n) const { return n <= kMovableNodes ? id_at(n) : n; }

    // Hole-based sifts: the moving entry is written once, where it stops; the
    // entries it passes move one level (key and id in one 16-byte move) and
    // their index follows them. Nodes are addressed by byte offset (16 n), so
    // that parent and child are a shift away.
    // Typed access (not byte copies), so that the compiler knows a node write
    // cannot change the heap's own pointers and keeps them in registers.
    static Node& node_at(char* base, size_t off) { return *reinterpret_cast<Node*>(base + off); }
    static uint64_t key_at(char* base, size_t off) { return node_at(base, off).key; }
    static uint32_t id_at_offset(char* base, size_t off) { return node_at(base, off).id; }
    void siftup_hole(size_t off, uint64_t key, uint32_t id) {
        char* const base = reinterpret_cast<char*>(nodes_.get());
        int32_t* const index = index_.get();
        for (;;) {
            const size_t p = (off >> 1) & ~(sizeof(Node) - 1);
            // Equal times stop the climb: the entry that was above stays above.
            if (key_at(base, p) <= key) break;
            node_at(base, off) = node_at(base, p);
            index[id_at_offset(base, p)] = static_cast<int32_t>(off);
            off = p;
        }
        store(base, off, key, id);
    }
    void siftdown_hole(size_t off, uint64_t key, uint32_t id) {
        char* const base = reinterpret_cast<char*>(nodes_.get());
        int32_t* const index = index_.get();
        constexpr size_t kLast = static_cast<size_t>(kMovableNodes) * sizeof(Node);
        for (size_t c = 2 * off; c <= kLast; c = 2 * off) {
            // On equal times the second child is taken. Written as a selection,
            // which the compiler turns into a conditional move or a branch as
            // it sees fit: forcing a branch-free path (arithmetic masks, or two
            // levels a step with the grandchildren's keys loaded ahead) was
            // slower on every measurement.
            const uint64_t k1 = key_at(base, c), k2 = key_at(base, c + sizeof(Node));
            const bool second = k2 <= k1;
            c += second ? sizeof(Node) : 0;
            const uint64_t kc = second ? k2 : k1;
            // A never-firing child is never earlier, so two of them stop the sink.
            if (key <= kc) break;
            node_at(base, off) = node_at(base, c);
            index[id_at_offset(base, c)] = static_cast<int32_t>(off);
            off = c;
        }
        store(base, off, key, id);
    }
    void store(char* base, size_t off, uint64_t key, uint32_t id) {
        node_at(base, off).key = key;
        node_at(base, off).id = id;
        index_[id] = static_cast<int32_t>(off);
    }

    struct FreeDeleter {
        void operator()(void* p) const;
    };
    std::unique_ptr<Node[], FreeDeleter> nodes_;     // 0..kMovableNodes+1
    // By event id 1..kMovableNodes: the byte offset of its node, as the sifts use it.
    std::unique_ptr<int32_t[], FreeDeleter> index_;
    struct EventState {
        double rate;
        double time;
    };
    std::unique_ptr<EventState[], FreeDeleter> events_;  // by event id
};

}  // namespace mtsim

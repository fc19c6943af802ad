// The schedule: an indexed binary min-heap over event ids 1..N, each with a
// rate and, when the rate is not zero, a scheduled time.
//
//   node 1 is the root; node n has parent n/2 and children 2n, 2n+1.
//   The build puts event id n at node n, every entry never-firing.
//   Node 0 is the root sentinel (timed, time 0): a climb stops below it.
//   Node N+1 is the leaf sentinel (never-firing): it stands for every child
//   beyond N, so a sink never leaves the stored nodes.
//
// Order: a timed entry is earlier than a never-firing one; two timed entries
// by strictly smaller time. Ties are not ordered, so the sifts decide them:
// equal times stop a climb, and on equal child times the second child is taken.
// The build layout and these tie rules pick the next event when times are
// equal, so together with the numbering of the ids they are part of the
// trajectory.
//
// Storage. Each node holds a sort key and the event id; the rate, time and
// node of an event are kept by event id. The key of a timed entry is the bit
// pattern of its time (times are never negative, so the patterns order as the
// values, +inf included); a never-firing entry has the largest key. One
// unsigned comparison then decides the order, ties and sentinels exactly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace mtsim {

class EventHeap {
public:
    static constexpr uint64_t kNeverKey = ~uint64_t{0};

    // A heap over event ids 1..events; tree_build() fills it.
    explicit EventHeap(int32_t events);

    int32_t events() const { return events_count_; }

    // Every id at its build node, never-firing with rate and time 0.
    void tree_build();

    // --- The per-event interface ---
    double rate_of_event(int32_t id) const { return events_[id].rate; }
    // The scheduled time of a timed event (0 for a never-firing one), kept by
    // event id beside its rate: the rescheduling reads both from one line.
    double time_of_event(int32_t id) const { return events_[id].time; }
    // The root: the next event, unless it is never-firing (no event is timed).
    bool root_never() const { return never_at(1); }
    double root_time() const { return time_at(1); }
    int32_t root_id() const { return id_at(1); }

    // Event `id` becomes timed at time t (t >= 0) with rate r, or never-firing;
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
    // The same for an event that is never-firing now: its entry can only climb.
    void make_timed(int32_t id, double t, double r) {
        events_[id] = {r, t};
        siftup_hole(static_cast<uint32_t>(index_[id]), std::bit_cast<uint64_t>(t), static_cast<uint32_t>(id));
    }
    void make_never(int32_t id) {
        events_[id] = {0.0, 0.0};
        siftdown_hole(static_cast<uint32_t>(index_[id]), kNeverKey, static_cast<uint32_t>(id));
    }

    // --- The layout, node by node (1..N), for checks of the invariants ---
    int32_t node_of(int32_t id) const { return index_[id] / static_cast<int32_t>(sizeof(Node)); }
    int32_t id_at(int32_t n) const { return static_cast<int32_t>(nodes_[n].id); }
    bool never_at(int32_t n) const { return nodes_[n].key == kNeverKey; }
    double time_at(int32_t n) const { return never_at(n) ? 0.0 : std::bit_cast<double>(nodes_[n].key); }

private:
    struct alignas(16) Node {
        uint64_t key;
        uint32_t id;
    };
    static_assert(sizeof(Node) == 16, "siblings share a cache line");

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
        const size_t last = last_offset_;
        for (size_t c = 2 * off; c <= last; c = 2 * off) {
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
    int32_t events_count_;
    size_t last_offset_;                              // of node N
    std::unique_ptr<Node[], FreeDeleter> nodes_;     // 0..N+1
    // By event id 1..N: the byte offset of its node, as the sifts use it.
    std::unique_ptr<int32_t[], FreeDeleter> index_;
    struct EventState {
        double rate;
        double time;
    };
    std::unique_ptr<EventState[], FreeDeleter> events_;  // by event id
};

}  // namespace mtsim

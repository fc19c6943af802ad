// The heap on small sizes, where the node of every id can be drawn: the climb
// and the sink with their tie rules, then random repairs checked against the
// invariants after every operation. The tie rules on a real run are pinned by
// the reference case ties_extreme.
#include "schedule/event_heap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "heap_check.h"

namespace mtsim::testing {
namespace {

EventHeap built(int32_t events) {
    EventHeap h(events);
    h.tree_build();
    return h;
}

TEST(EventHeap, BuildPutsEveryIdAtItsNodeNeverFiring) {
    EventHeap h = built(7);
    EXPECT_TRUE(h.root_never());
    for (int32_t id = 1; id <= 7; ++id) {
        EXPECT_EQ(h.node_of(id), id);
        EXPECT_TRUE(h.never_at(id));
    }
    EXPECT_EQ(check_heap(h), "");
}

TEST(EventHeap, FirstTimedEntryClimbsToTheRootPushingItsPathDown) {
    //            1
    //      2           3
    //   4     5     6     7
    //  8 9  10 11 12 13 14 15
    EventHeap h = built(15);
    h.schedule(13, 2.5, 1.0);
    EXPECT_EQ(h.root_id(), 13);
    EXPECT_EQ(h.root_time(), 2.5);
    // The path 1, 3, 6 moved down one level each.
    EXPECT_EQ(h.node_of(1), 3);
    EXPECT_EQ(h.node_of(3), 6);
    EXPECT_EQ(h.node_of(6), 13);
    EXPECT_EQ(h.node_of(2), 2);
    EXPECT_EQ(check_heap(h), "");
}

TEST(EventHeap, EqualTimeStopsTheClimb) {
    EventHeap h = built(15);
    h.schedule(1, 4.0, 1.0);
    h.schedule(9, 4.0, 1.0);  // climbs past the never-firing 4 and 2, stops below 1
    EXPECT_EQ(h.root_id(), 1);
    EXPECT_EQ(h.node_of(9), 2);
    EXPECT_EQ(h.node_of(2), 4);
    EXPECT_EQ(h.node_of(4), 9);
    h.schedule(4, 3.999, 1.0);  // strictly earlier: takes the root
    EXPECT_EQ(h.root_id(), 4);
    EXPECT_EQ(h.node_of(9), 4);
    EXPECT_EQ(h.node_of(1), 2);
    EXPECT_EQ(check_heap(h), "");
}

TEST(EventHeap, SinkTakesTheSecondChildOnEqualTimes) {
    EventHeap h = built(3);
    h.schedule(1, 1.0, 1.0);
    h.schedule(2, 2.0, 1.0);
    h.schedule(3, 2.0, 1.0);
    ASSERT_EQ(h.root_id(), 1);
    h.schedule(1, 5.0, 1.0);
    EXPECT_EQ(h.root_id(), 3);
    EXPECT_EQ(h.node_of(1), 3);
    EXPECT_EQ(h.node_of(2), 2);
    // An entry equal to its earliest child stays where it is.
    h.schedule(3, 2.0, 2.0);
    EXPECT_EQ(h.root_id(), 3);
    EXPECT_EQ(check_heap(h), "");
}

TEST(EventHeap, NeverFiringEntrySinksPastAMissingSecondChild) {
    // With two ids the root has one child: node 3 is the leaf sentinel.
    EventHeap h = built(2);
    h.schedule(1, 5.0, 1.0);
    h.schedule(2, 1.0, 1.0);
    ASSERT_EQ(h.root_id(), 2);
    h.make_never(2);
    EXPECT_EQ(h.root_id(), 1);
    EXPECT_EQ(h.node_of(2), 2);
    EXPECT_TRUE(h.never_at(2));
    h.make_never(1);
    EXPECT_TRUE(h.root_never());
    EXPECT_EQ(check_heap(h), "");
}

// Coarse times give many ties; an even and an odd size put the last node on
// either side of its sibling.
TEST(EventHeap, RandomRepairsKeepTheInvariantsAndTheEarliestAtTheRoot) {
    for (int32_t size : {1000, 1001}) {
        EventHeap h = built(size);
        std::mt19937 gen(static_cast<uint32_t>(size));
        std::uniform_int_distribution<int32_t> pick(1, size), coin(0, 9), ticks(0, 60);
        std::map<int32_t, double> timed;  // id -> time
        for (int step = 0; step < 20000; ++step) {
            const int32_t id = pick(gen);
            if (coin(gen) < 3) {
                if (timed.erase(id) != 0) h.make_never(id);
            } else {
                const double t = ticks(gen) * 0.25;
                // A never-firing entry either way: by the general repair or by the climb alone.
                if (timed.count(id) == 0 && coin(gen) < 5) {
                    h.make_timed(id, t, 1.0 + id);
                } else {
                    h.schedule(id, t, 1.0 + id);
                }
                timed[id] = t;
            }
            ASSERT_EQ(check_heap(h), "") << "size " << size << ", step " << step;
            if (timed.empty()) {
                ASSERT_TRUE(h.root_never());
                continue;
            }
            double earliest = timed.begin()->second;
            for (const auto& [_, t] : timed) earliest = std::min(earliest, t);
            ASSERT_FALSE(h.root_never());
            ASSERT_EQ(h.root_time(), earliest);
            ASSERT_EQ(timed.at(h.root_id()), earliest);
            ASSERT_EQ(h.rate_of_event(id), timed.count(id) ? 1.0 + id : 0.0);
        }
    }
}

}  // namespace
}  // namespace mtsim::testing

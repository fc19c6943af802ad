// The next-reaction rescheduling on a bare heap and stream: which calls draw
// a deviate, which keep or stretch a time, and which make an event never-firing.
#include "schedule/next_reaction.h"

#include <gtest/gtest.h>

#include <cmath>

#include "heap_check.h"

namespace mtsim::testing {
namespace {

class NextReactionTest : public ::testing::Test {
protected:
    NextReactionTest() : heap(8) {
        heap.tree_build();
        random.seed_stream(1, 38);
    }
    // A copy of the stream that has drawn as many deviates as the real one.
    bool stream_at(const RandomStream& expected) const {
        return random.s1() == expected.s1() && random.s2() == expected.s2();
    }
    void reschedule(int32_t id, double r) { mtsim::reschedule(heap, random, now, id, r); }

    EventHeap heap;
    RandomStream random;
    double now = 0.0;
};

TEST_F(NextReactionTest, NeverFiringEventGetsAFreshTimeFromOneDeviate) {
    RandomStream expected = random;
    now = 2.0;
    reschedule(3, 50.0);
    const double u = expected.next_uniform();
    EXPECT_EQ(heap.time_of_event(3), 2.0 - std::log(u) / 50.0);
    EXPECT_EQ(heap.rate_of_event(3), 50.0);
    EXPECT_EQ(heap.root_id(), 3);
    EXPECT_TRUE(stream_at(expected));
}

TEST_F(NextReactionTest, ZeroRateDrawsNothing) {
    reschedule(5, 3.0);
    reschedule(6, 4.0);
    const RandomStream before = random;
    reschedule(2, 0.0);  // never-firing stays never-firing
    EXPECT_TRUE(heap.never_at(heap.node_of(2)));
    const int32_t first = heap.root_id(), second = first == 5 ? 6 : 5;
    reschedule(first, 0.0);  // the earliest drops out: the other takes the root
    EXPECT_TRUE(heap.never_at(heap.node_of(first)));
    EXPECT_EQ(heap.rate_of_event(first), 0.0);
    EXPECT_EQ(heap.time_of_event(first), 0.0);
    EXPECT_EQ(heap.root_id(), second);
    EXPECT_TRUE(stream_at(before));
    EXPECT_EQ(check_heap(heap), "");
}

TEST_F(NextReactionTest, UnchangedRateKeepsItsTimeAndDrawsNothing) {
    reschedule(4, 50.0);
    const double t = heap.time_of_event(4);
    const RandomStream before = random;
    now = t / 2;
    reschedule(4, 50.0);
    EXPECT_EQ(heap.time_of_event(4), t);
    EXPECT_TRUE(stream_at(before));
}

TEST_F(NextReactionTest, ChangedRateStretchesTheRemainingWait) {
    reschedule(4, 50.0);
    const double t_old = heap.time_of_event(4);
    const RandomStream before = random;
    now = t_old / 3;
    reschedule(4, 100.0);  // doubled: the remaining wait halves
    EXPECT_NEAR(heap.time_of_event(4) - now, (t_old - now) / 2, 1e-15);
    reschedule(4, 50.0);  // halved again: it doubles back
    EXPECT_NEAR(heap.time_of_event(4), t_old, 1e-15);
    EXPECT_EQ(heap.rate_of_event(4), 50.0);
    EXPECT_TRUE(stream_at(before));
}

TEST_F(NextReactionTest, DueEventDrawsAfreshEvenAtTheSameRate) {
    reschedule(7, 50.0);
    const double t_old = heap.time_of_event(7);
    RandomStream expected = random;
    now = t_old;  // its time has come
    reschedule(7, 50.0);
    const double u = expected.next_uniform();
    EXPECT_EQ(heap.time_of_event(7), t_old - std::log(u) / 50.0);
    EXPECT_TRUE(stream_at(expected));

    // Dropped to zero and given a rate again, it draws afresh too.
    reschedule(7, 0.0);
    reschedule(7, 50.0);
    const double v = expected.next_uniform();
    EXPECT_EQ(heap.time_of_event(7), now - std::log(v) / 50.0);
    EXPECT_TRUE(stream_at(expected));
}

}  // namespace
}  // namespace mtsim::testing

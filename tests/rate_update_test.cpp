// The rate rules and the next-reaction rescheduling, on the initial lattice of
// the default parameters with the reference seed (1, 38).
#include <gtest/gtest.h>

#include <cmath>

#include "sim_fixture.h"

namespace mtsim::testing {
namespace {

// Each test gets a fresh fixture, and so the same initial lattice, schedule and stream position.
// Events are numbered 1 association, 2 dissociation, 3 hydrolysis. The helpers address an event by
// protofilament, layer and number.
class RateUpdateTest : public ::testing::Test {
protected:
    void SetUp() override { sim = make_simulation(default_args(), 1); }

    // The index is a position in the heap, which changes as times change, so it is looked up anew
    // on each call and should not be kept across an update.
    int32_t node(int32_t x, int32_t y, int32_t ev) { return sim->heap.mtev_treeindx(x, y, ev); }
    double time_of(int32_t x, int32_t y, int32_t ev) { return sim->heap.tree_time(node(x, y, ev)); }
    double rate_of(int32_t x, int32_t y, int32_t ev) { return sim->heap.tree_rate(node(x, y, ev)); }
    // A never-firing entry holds time 0.0, so this flag, not the time, tells it from an event due
    // at once.
    bool never(int32_t x, int32_t y, int32_t ev) { return sim->heap.tree_never(node(x, y, ev)); }
    // The stream draws ahead in batches, but s1() and s2() give the state after the last deviate
    // handed out. Equal states therefore mean that no deviate was used since the copy was taken.
    bool stream_untouched(const RandomStream& before) {
        return sim->random.s1() == before.s1() && sim->random.s2() == before.s2();
    }

    std::unique_ptr<Simulation> sim;
};

TEST_F(RateUpdateTest, InitialLatticeSchedulesTheReferenceEvents) {
    const double hydrolysis_times[13] = {
        0x1.cbd7a778c1176p-10, 0x1.02e2edea14d85p+1, 0x1.1fc96c5517b00p+1, 0x1.9794436112469p+2,
        0x1.3197caba24d5dp-1,  0x1.caebd23fbcb21p+0, 0x1.062384808c8f0p+1, 0x1.14ebebf4a7b3fp+3,
        0x1.d4db94678693bp-1,  0x1.3ac21ce2d2bb3p+2, 0x1.ac346220ee73fp+2, 0x1.0be81dc857a03p-4,
        0x1.6fa9451136713p+1};
    const double dissociation_times[13] = {
        0x1.852fa948a672bp+6, 0x1.e04eddaab26dep+5, 0x1.939f3f5c611e4p+7, 0x1.2e2ccbf7ddbf8p+4,
        0x1.eca8e1621b1b6p+6, 0x1.892d9455753c6p+6, 0x1.7c262b0007f01p+5, 0x1.302b076f82c85p+3,
        0x1.72a703d6110fdp+5, 0x1.9ab12229cd10ap+4, 0x1.0a43d624d743bp+7, 0x1.304f242c83329p+2,
        0x1.04537f30ba0bcp-3};
    const double association_times[13] = {
        0x1.1f8f83d04d228p-8, 0x1.64b0ebc1558d4p-6, 0x1.262f7e9bb0fa8p-6, 0x1.314b2c382204fp-8,
        0x1.29f7a4a8e3d5cp-7, 0x1.443ac7c274341p-8, 0x1.1c6042b7c7e86p-5, 0x1.e761bbc77c214p-12,
        0x1.8796354c824aep-6, 0x1.1b15d4f32f607p-6, 0x1.261830802eea8p-9, 0x1.655245542a4f1p-6,
        0x1.ad5cba375c2f8p-7};
    // Five layers are filled: layer 4 is covered and can hydrolyse, layer 5 is on top and can only
    // leave, layer 6 is the lowest empty one.
    for (int32_t x = 1; x <= 13; ++x) {
        EXPECT_EQ(time_of(x, 4, 3), hydrolysis_times[x - 1]) << x;
        EXPECT_EQ(rate_of(x, 4, 3), 0.4);
        EXPECT_TRUE(never(x, 5, 3));
        EXPECT_EQ(time_of(x, 5, 2), dissociation_times[x - 1]) << x;
        EXPECT_EQ(time_of(x, 6, 1), association_times[x - 1]) << x;
        EXPECT_EQ(rate_of(x, 6, 1), 50.0);
    }
    // The flat tube's dissociation classes: protofilament 1 touches the seam
    // twice, 13 not at all, the others have two full neighbours.
    EXPECT_EQ(rate_of(1, 5, 2), sim->rates.dissoc(2, 2, 3));
    for (int32_t x = 2; x <= 12; ++x) EXPECT_EQ(rate_of(x, 5, 2), sim->rates.dissoc(2, 3, 1));
    EXPECT_EQ(rate_of(13, 5, 2), sim->rates.dissoc(2, 2, 1));
    // The root is the earliest event: association on protofilament 8, whose 0x1.e761bbc77c214p-12
    // is the smallest of the 39 times above.
    EXPECT_EQ(sim->heap.tree_x(1), 8);
    EXPECT_EQ(sim->heap.tree_y(1), 6);
    EXPECT_EQ(sim->heap.tree_ev(1), 1);
}

TEST_F(RateUpdateTest, FirstTwentyEventsFollowTheReferenceTrajectory) {
    // The counts leave out the seed: 26 subunits at the start, 13 in each of layers 4 and 5. Event
    // 3, a hydrolysis, lowers n_gtp alone, so n_gtp stays one below n_tub from then on. Event 20
    // still has the time first drawn for protofilament 5.
    const struct {
        double time;
        int32_t ev, x, y, n_tub, n_gtp;
    } events[] = {
        {0x1.e761bbc77c214p-12, 1, 8, 6, 27, 27},  {0x1.3e7efe561dbd5p-11, 2, 8, 6, 26, 26},
        {0x1.cbd7a778c1176p-10, 3, 1, 4, 26, 25},  {0x1.261830802eea8p-9, 1, 11, 6, 27, 26},
        {0x1.329d4d61af8e1p-9, 2, 11, 6, 26, 25},  {0x1.e5ed37ceabdf0p-9, 1, 11, 6, 27, 26},
        {0x1.ee7a704378b1cp-9, 2, 11, 6, 26, 25},  {0x1.1f8f83d04d228p-8, 1, 1, 6, 27, 26},
        {0x1.314b2c382204fp-8, 1, 4, 6, 28, 27},   {0x1.391f20a3ec370p-8, 2, 4, 6, 27, 26},
        {0x1.443ac7c274341p-8, 1, 6, 6, 28, 27},   {0x1.4d6d25929f964p-8, 2, 6, 6, 27, 26},
        {0x1.5ca2b21124f3ap-8, 1, 4, 6, 28, 27},   {0x1.6cd91eff35e03p-8, 2, 4, 6, 27, 26},
        {0x1.ae4dce1b9ad4ap-8, 2, 1, 6, 26, 25},   {0x1.18d13654d0c2ap-7, 1, 11, 6, 27, 26},
        {0x1.18ece069f10b6p-7, 2, 11, 6, 26, 25},  {0x1.20a3b3319106ap-7, 1, 4, 6, 27, 26},
        {0x1.21235c59841f4p-7, 2, 4, 6, 26, 25},   {0x1.29f7a4a8e3d5cp-7, 1, 5, 6, 27, 26},
    };
    int n = 1;
    for (const auto& e : events) {
        // The clock must be moved to the root's time before the rules run, since new times are
        // reckoned from state.time. A wrong draw or a wrong order of draws upsets later rows too,
        // so the first event reported is the one to look at.
        sim->state.time = sim->heap.tree_time(1);
        sim->model1_rules();
        EXPECT_EQ(sim->state.time, e.time) << "event " << n;
        EXPECT_EQ(sim->state.ev, e.ev) << "event " << n;
        EXPECT_EQ(sim->state.x, e.x) << "event " << n;
        EXPECT_EQ(sim->state.y, e.y) << "event " << n;
        EXPECT_EQ(sim->state.n_tub, e.n_tub) << "event " << n;
        EXPECT_EQ(sim->state.n_gtp, e.n_gtp) << "event " << n;
        ++n;
    }
}

TEST_F(RateUpdateTest, ZeroRateOnANeverFiringEntryDrawsNothing) {
    const RandomStream before = sim->random;
    sim->model1_updaterate(3, 7, 1);  // above an empty site
    sim->model1_updaterate(3, 3, 2);  // seed layers never leave
    sim->model1_updaterate(3, 2, 3);  // nor hydrolyse
    sim->model1_updaterate(3, 4, 2);  // covered subunit
    sim->model1_updaterate(3, 5, 3);  // top subunit: nothing on top
    EXPECT_TRUE(stream_untouched(before));
    // The same five entries as updated above, all on protofilament 3.
    for (auto [y, ev] : {std::pair{7, 1}, {3, 2}, {2, 3}, {4, 2}, {5, 3}}) {
        EXPECT_TRUE(never(3, y, ev));
        EXPECT_EQ(time_of(3, y, ev), 0.0);
        EXPECT_EQ(rate_of(3, y, ev), 0.0);
    }
}

TEST_F(RateUpdateTest, UnchangedRateKeepsItsTimeAndDrawsNothing) {
    const double t = time_of(2, 6, 1);
    const RandomStream before = sim->random;
    // The clock is moved on but kept short of t; at t itself the event would count as due and draw
    // afresh.
    sim->state.time = t / 2;
    sim->model1_updaterate(2, 6, 1);
    EXPECT_EQ(time_of(2, 6, 1), t);
    EXPECT_TRUE(stream_untouched(before));
}

// With now at a third of t_old, 2/3 of t_old remains. Doubling the rate cuts that to 1/3, giving a
// time of 2/3 t_old (about 0.0145 for 0.0218); halving it again restores t_old.
TEST_F(RateUpdateTest, ChangedRateStretchesTheRemainingWait) {
    const double t_old = time_of(2, 6, 1);
    const double now = t_old / 3;
    const RandomStream before = sim->random;
    sim->state.time = now;
    sim->state.k_assoc = 100.0;  // doubled: the remaining wait halves
    sim->model1_updaterate(2, 6, 1);
    // Exact equality fixes the order of operations: old rate times remaining wait, then division
    // by the new rate. The checks with a tolerance allow for the rounding of a further subtraction
    // or of the way back.
    EXPECT_EQ(time_of(2, 6, 1), now + (50.0 * (t_old - now)) / 100.0);
    EXPECT_NEAR(time_of(2, 6, 1) - now, (t_old - now) / 2, 1e-15);
    sim->state.k_assoc = 50.0;  // halved again: it doubles back
    sim->model1_updaterate(2, 6, 1);
    EXPECT_NEAR(time_of(2, 6, 1), t_old, 1e-15);
    EXPECT_TRUE(stream_untouched(before));
}

TEST_F(RateUpdateTest, FreshTimeWhenNeverFiringOrDue) {
    // Its time has come: one fresh draw from now.
    const double t_old = time_of(5, 6, 1);
    // A time equal to the clock already counts as due; it need not lie in the past.
    sim->state.time = t_old;
    // A copy of the stream foretells the deviate. Comparing states with it afterwards shows that
    // exactly one was taken.
    RandomStream expected = sim->random;
    const double u = expected.next_uniform();
    sim->model1_updaterate(5, 6, 1);
    // The wait is exponential with mean 1/50: u = 0.5 would give ln 2 / 50, about 0.0139.
    EXPECT_EQ(time_of(5, 6, 1), t_old - std::log(u) / 50.0);
    EXPECT_TRUE(stream_untouched(expected));

    // Dropped to zero it sinks; given a rate again it draws afresh.
    sim->lattice.set_empty(5, 6, false);
    // The site is now filled, so association has rate 0. This update must draw nothing, or v below
    // would not be the deviate that follows u.
    sim->model1_updaterate(5, 6, 1);
    EXPECT_TRUE(never(5, 6, 1));
    EXPECT_NE(node(5, 6, 1), 1);
    sim->lattice.set_empty(5, 6, true);
    const double v = expected.next_uniform();
    // The clock still stands at t_old, so the new wait counts from there and owes nothing to the
    // time held before the rate fell to 0.
    sim->model1_updaterate(5, 6, 1);
    EXPECT_EQ(time_of(5, 6, 1), t_old - std::log(v) / 50.0);
    EXPECT_TRUE(stream_untouched(expected));
}

}  // namespace
}  // namespace mtsim::testing

// The model on its own, with the default constants and the reference seed
// (1, 38): the events the initial lattice schedules, and the first events of
// the trajectory they start.
#include "model/model.h"

#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace mtsim::testing {
namespace {

// The times are hexadecimal literals, so each names one exact double, and EXPECT_EQ compares them
// without a tolerance. They depend on the seeded random stream, so drawing one deviate more, or in
// another order, while the lattice is set up fails this test even when every rate is right.
TEST(Model, InitialLatticeSchedulesTheReferenceEvents) {
    auto m = make_model(kDefaultConstants, 1);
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
    const EventHeap& h = m->heap;
    // Protofilaments count from 1 and the three tables from 0, hence the x - 1.
    for (int32_t x = 1; x <= kProtofilaments; ++x) {
        EXPECT_EQ(h.time_of_event(event_id(x, 4, ev_hydrolysis)), hydrolysis_times[x - 1]) << x;
        EXPECT_EQ(h.rate_of_event(event_id(x, 4, ev_hydrolysis)), 0.4);
        // Only layer 4 can hydrolyse at the start: the top layer, 5, has rate 0.
        EXPECT_EQ(h.rate_of_event(event_id(x, 5, ev_hydrolysis)), 0.0);
        EXPECT_EQ(h.time_of_event(event_id(x, 5, ev_dissociation)), dissociation_times[x - 1]) << x;
        EXPECT_EQ(h.time_of_event(event_id(x, 6, ev_association)), association_times[x - 1]) << x;
        EXPECT_EQ(h.rate_of_event(event_id(x, 6, ev_association)), 50.0);
    }
    // The flat tube's dissociation classes: protofilament 1 touches the seam
    // twice, 13 not at all, the others have two full neighbours.
    EXPECT_EQ(h.rate_of_event(event_id(1, 5, ev_dissociation)), m->rates.dissoc(2, 2, 3));
    for (int32_t x = 2; x <= 12; ++x) EXPECT_EQ(h.rate_of_event(event_id(x, 5, ev_dissociation)), m->rates.dissoc(2, 3, 1));
    EXPECT_EQ(h.rate_of_event(event_id(13, 5, ev_dissociation)), m->rates.dissoc(2, 2, 1));
    // The root must be the earliest event of the whole heap. That is the association on
    // protofilament 8 at about 0.00047, ahead of the first hydrolysis at about 0.00175 on
    // protofilament 1.
    const Event root = decode(h.root_id());
    EXPECT_EQ(root.x, 8);
    EXPECT_EQ(root.y, 6);
    EXPECT_EQ(root.ev, ev_association);
    // 26 is two layers of 13, although the tube's top is layer 5, so the count does not take in
    // the whole tube.
    EXPECT_EQ(m->lattice.n_tub, 26);
    EXPECT_EQ(m->lattice.n_gtp, 26);
}

// The rows check that untouched events keep their times: event 3 fires at hydrolysis_times[0] of
// the test above, and event 20 at association_times[4], drawn before the first event. The counts
// tell the codes apart: 1 adds to n_tub, 2 takes from it, and 3 lowers n_gtp alone.
TEST(Model, FirstTwentyEventsFollowTheReferenceTrajectory) {
    auto m = make_model(kDefaultConstants, 1);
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
        // The clock must be set before the rules run, because they carry out the root event and
        // reschedule, after which the root is a different event.
        m->time = m->heap.root_time();
        const Event done = m->model1_rules();
        EXPECT_EQ(m->time, e.time) << "event " << n;
        EXPECT_EQ(done.ev, e.ev) << "event " << n;
        EXPECT_EQ(done.x, e.x) << "event " << n;
        EXPECT_EQ(done.y, e.y) << "event " << n;
        EXPECT_EQ(m->lattice.n_tub, e.n_tub) << "event " << n;
        EXPECT_EQ(m->lattice.n_gtp, e.n_gtp) << "event " << n;
        ++n;
    }
}

}  // namespace
}  // namespace mtsim::testing

// The seed regeneration: what it restores and re-rates, and how often the
// output schedule lets it run.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace mtsim::testing {
namespace {

TEST(SeedRegeneration, RestoresGdpInLayersFourAndFive) {
    auto m = make_model({4, 10, 0, 5, -3, -1, 0, 0, 0.3}, 17);
    Lattice& l = m->lattice;
    // Protofilament 2 shrunk to height 4 with a GDP top; protofilament 3 with
    // GDP at both layers; protofilament 4 down to the seed.
    l.set_empty(2, 5, true);
    l.stat_height_tub[2] = 4;
    l.set_gtp(2, 4, false);
    l.set_gtp(3, 4, false);
    l.set_gtp(3, 5, false);
    l.set_empty(4, 4, true);
    l.set_empty(4, 5, true);
    l.set_gtp(4, 4, false);
    l.stat_height_tub[4] = 3;
    l.n_gtp = 20;
    m->model1_reset();
    EXPECT_EQ(l.n_gtp, 23);  // three restored; the empty sites are left alone
    EXPECT_TRUE(l.gtp(2, 4) && l.gtp(3, 4) && l.gtp(3, 5));
    EXPECT_FALSE(l.gtp(4, 4));
    auto rate = [&](int32_t x, int32_t y, int32_t ev) { return m->heap.rate_of_event(event_id(x, y, ev)); };
    EXPECT_EQ(rate(3, 5, ev_dissociation), m->rates.dissoc(2, 1, 1));  // on GTP again, both neighbours gone
    EXPECT_EQ(rate(3, 4, ev_hydrolysis), m->rates.k_hydro);
    EXPECT_EQ(rate(2, 4, ev_hydrolysis), 0.0);  // nothing on top
}

TEST(SeedRegeneration, HoldOffSpacesRegenerationsFiveRowsApart) {
    auto sim = make_simulation({"8", "0", "1", "100", "1e9", "1", "1e9", "10", "0", "4", "10", "0", "5", "-3", "-1"}, 17);
    sim->model.lattice.n_tub = 10;  // short on every row
    std::vector<int> regenerated;
    for (int row = 1; row <= 12; ++row) {
        const int32_t before = sim->out.reset_countdown;
        EXPECT_EQ(sim->output_after_event(1), Stop::kNone);
        if (before == 0) regenerated.push_back(row);
        EXPECT_EQ(sim->out.reset_countdown, before == 0 ? 4 : before - 1);
    }
    EXPECT_EQ(regenerated, (std::vector<int>{1, 6, 11}));
}

}  // namespace
}  // namespace mtsim::testing

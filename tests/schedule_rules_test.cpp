// The output schedule, the stops and the seed regeneration, on cases that the
// reference runs do not pin down on their own.
#include <gtest/gtest.h>

#include <cmath>

#include "run/output_schedule.h"
#include "run_process.h"
#include "sim_fixture.h"

namespace mtsim::testing {
namespace {

void heights_all(int32_t h, int32_t* out) {
    for (int p = 1; p <= 13; ++p) out[p] = h;
}

TEST(TipSpread, MeasuresTheRaggednessOnTheHelix) {
    int32_t h[14];
    heights_all(5, h);
    EXPECT_EQ(tip_spread(h), 1.3846153914928436);
    heights_all(19000, h);  // the same up to the rounding of the larger sums
    EXPECT_EQ(tip_spread(h), (19000 + 13 * tip_offset) - (19000 + 1 * tip_offset));
    EXPECT_NEAR(tip_spread(h), 1.3846153914928436, 1e-11);
    heights_all(7, h);
    h[13] = 6;  // protofilament 12 is then the highest
    EXPECT_EQ(tip_spread(h), (7 + 12 * tip_offset) - (7 + 1 * tip_offset));
    EXPECT_NEAR(tip_spread(h), 11 * tip_offset, 1e-12);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t b = 0;
    for (size_t e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) lines.push_back(text.substr(b, e - b));
    return lines;
}

TEST(Stops, EachEndsTheRunWithItsMessage) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* last_line;
    } cases[] = {
        {"event limit 0", {"8", "0", "1", "0", "10", "1", "1", "1", "0", "4", "10", "0", "5"},
         " // simulation event limit reached"},
        {"event limit negative", {"3", "0", "1", "-5"}, " // simulation event limit reached"},
        {"no event in start mode 2", {"3", "0", "2", "10"}, " // simulation has no possible event"},
        {"too short", {"8", "0", "1", "200000", "100000", "1000", "5", "5", "1", "4", "10", "1", "8", "-2", "-1", "0", "0", "5"},
         " // simulation too short"},
        {"height limit", {"8", "0", "1", "5000000", "100000", "100000", "1", "50", "0", "5", "20", "6", "11.5", "-7", "-7", "0", "0", "0.1"},
         " // simulation height limit reached"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ProcessResult r = run_mtsim(c.args, {{"MTSIM_SEED", "5"}}, dir.path());
        EXPECT_EQ(r.status, 0) << c.what;
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.front(), "    time       n_tub       n_GTP    temp_max    ") << c.what;
        EXPECT_EQ(lines.back(), c.last_line) << c.what;
        EXPECT_EQ(r.out.find("// simulation"), r.out.rfind("// simulation")) << c.what << ": one stop message";
    }
}

TEST(Stops, RatesUsedUpStopAfterTheLastPossibleEvent) {
    TempDir dir;
    ProcessResult r = run_mtsim({"8", "0", "1", "100", "100", "1", "1", "1", "0", "0", "10", "0", "5", "-3", "-1", "0", "0", "1"},
                                {{"MTSIM_SEED", "5"}}, dir.path());
    std::vector<std::string> lines = lines_of(r.out);
    // Without c1 only the 13 hydrolyses at layer 4 can happen, each earning a row.
    ASSERT_EQ(lines.size(), 1u + 13u + 1u);
    EXPECT_EQ(lines.back(), " // simulation has no possible event");
    EXPECT_EQ(lines[13].substr(10, 24), "          26          13");
}

// The schedule's own state, driven event by event on a simulation object.
class ScheduleTest : public ::testing::Test {
protected:
    std::unique_ptr<Simulation> start(std::vector<std::string> args) { return make_simulation(args, 17); }
};

TEST_F(ScheduleTest, TimeLimitAndTimeStepCompareAsStated) {
    // time_limit 2, out_time_step 0.5, out_event_step 0 (no forced rows), band huge.
    auto sim = start({"8", "0", "1", "100", "2", "0", "0.5", "100000", "0", "4", "10", "0", "5", "-3", "-1", "0", "0", "0.3"});
    sim->out.out_events_left = -1;  // past the first row
    sim->state.time = 0.5;          // equal to out_next_time: a row, equal to the limit: no stop
    EXPECT_EQ(sim->output_after_event(), Stop::kNone);
    EXPECT_EQ(sim->out.out_next_time, 1.0);
    sim->state.time = 0.75;
    EXPECT_EQ(sim->output_after_event(), Stop::kNone);
    EXPECT_EQ(sim->out.out_next_time, 1.0);  // no row, so no new threshold
    sim->state.time = 2.0;
    EXPECT_EQ(sim->output_after_event(), Stop::kNone);
    sim->state.time = std::nextafter(2.0, 3.0);
    EXPECT_EQ(sim->output_after_event(), Stop::kNone);  // not yet a row: next threshold is 2.5
    sim->state.time = 2.5;
    EXPECT_EQ(sim->output_after_event(), Stop::kTimeLimit);
}

TEST_F(ScheduleTest, BandAndEventStepDecideRows) {
    const struct {
        const char* band;
        int64_t low, high;
    } bands[] = {{"10", 18, 36}, {"3", 23, 29}, {"0", 26, 26}, {"-2147483648", 2147483674LL, -2147483622LL}};
    for (const auto& b : bands) {
        auto sim = start({"8", "0", "1", "100", "1e9", "0", "1e9", b.band, "0", "4", "10", "0", "5", "-3", "-1"});
        EXPECT_EQ(sim->out.out_low, b.low) << b.band;
        EXPECT_EQ(sim->out.out_high, b.high) << b.band;
    }
    // out_event_step = -2147483648 keeps counting down without wrapping into a row.
    auto sim = start({"8", "0", "1", "100", "1e9", "-2147483648", "1e9", "1000", "0", "4", "10", "0", "5"});
    sim->output_after_event();  // the first event always earns a row
    EXPECT_EQ(sim->out.out_events_left, -2147483649LL);
    sim->output_after_event();
    EXPECT_EQ(sim->out.out_events_left, -2147483650LL);
}

TEST_F(ScheduleTest, RegenerationHoldOffSpacesRegenerationsFiveRowsApart) {
    auto sim = start({"8", "0", "1", "100", "1e9", "1", "1e9", "10", "0", "4", "10", "0", "5", "-3", "-1"});
    sim->state.n_tub = 10;  // short on every row
    std::vector<int> regenerated;
    for (int row = 1; row <= 12; ++row) {
        const int32_t before = sim->out.reset_countdown;
        EXPECT_EQ(sim->output_after_event(), Stop::kNone);
        if (before == 0) regenerated.push_back(row);
        EXPECT_EQ(sim->out.reset_countdown, before == 0 ? 4 : before - 1);
    }
    EXPECT_EQ(regenerated, (std::vector<int>{1, 6, 11}));
}

TEST_F(ScheduleTest, SeedRegenerationRestoresGdpInLayersFourAndFive) {
    auto sim = start({"8", "0", "1", "100", "1e9", "1", "1e9", "10", "0", "4", "10", "0", "5", "-3", "-1", "0", "0", "0.3"});
    Lattice& l = sim->lattice;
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
    sim->state.n_gtp = 20;
    sim->model1_reset();
    EXPECT_EQ(sim->state.n_gtp, 23);  // three restored; the empty sites are left alone
    EXPECT_TRUE(l.gtp(2, 4) && l.gtp(3, 4) && l.gtp(3, 5));
    EXPECT_FALSE(l.gtp(4, 4));
    const EventHeap& h = sim->heap;
    auto rate = [&](int32_t x, int32_t y, int32_t ev) { return h.tree_rate(sim->heap.mtev_treeindx(x, y, ev)); };
    EXPECT_EQ(rate(3, 5, 2), sim->rates.dissoc(2, 1, 1));  // on GTP again, both neighbours gone
    EXPECT_EQ(rate(3, 4, 3), sim->state.k_hydro);
    EXPECT_EQ(rate(2, 4, 3), 0.0);  // nothing on top
}

TEST_F(ScheduleTest, SnapshotThresholdCatchesUpTenPerEvent) {
    TempDir dir;
    setenv("FORT50", dir.file("snap").c_str(), 1);
    setenv("FORT55", dir.file("trace").c_str(), 1);
    auto sim = start({"8", "1", "1", "100", "1e9", "1", "1e9", "10", "0", "4", "10", "0", "5", "-3", "-1"});
    std::vector<double> written;
    for (double t : {95.0, 100.0, 137.0, 137.5, 138.0, 139.0, 139.5, 140.0, 140.5}) {
        const double before = sim->out.snap_next_time;
        sim->state.time = t;
        sim->output_before_event();
        if (sim->out.snap_next_time != before) written.push_back(t);
    }
    sim->streams.write_stop_message("// done");
    unsetenv("FORT50");
    unsetenv("FORT55");
    EXPECT_EQ(written, (std::vector<double>{137.0, 137.5, 138.0, 139.0, 140.5}));
    const std::string snap = read_file(dir.file("snap"));
    EXPECT_EQ(snap.size(), 5u * (23 + 31 * 157));
    // A five-layer tube: 26 rows below layer 1 show as empty.
    EXPECT_EQ(snap.substr(0, 23), " 137.00000           5\n");
    std::string gtp_row, empty_row;
    for (int p = 0; p < 13; ++p) gtp_row += "           1", empty_row += "           0";
    EXPECT_EQ(snap.substr(23, 157), gtp_row + "\n");
    EXPECT_EQ(snap.substr(23 + 30 * 157, 157), empty_row + "\n");
    EXPECT_EQ(read_file(dir.file("trace")).size(), 9u * 179u);
}

}  // namespace
}  // namespace mtsim::testing

namespace mtsim::testing {
namespace {

// The corner flags are refreshed only around the event's protofilament: a
// change to a second contact of another protofilament waits for its own refresh.
TEST(Statistics, CornerFlagsRefreshOnlyAroundTheEvent) {
    auto sim = make_simulation(default_args(), 3);
    Lattice& l = sim->lattice;
    RunState& s = sim->state;
    EXPECT_EQ(l.stat_iscorner(1), kFlagTrue);  // (13, 5) and (12, 5) beside its next site
    EXPECT_EQ(l.stat_istruecorner(1), kFlagTrue);
    for (int32_t p = 2; p <= 13; ++p) EXPECT_EQ(l.stat_iscorner(p) | l.stat_istruecorner(p), 0) << p;

    auto grow = [&](int32_t x) {
        const int32_t y = ++l.stat_height_tub[x];
        l.set_empty(x, y, false);
        l.set_gtp(x, y, true);
        l.refresh_statistics(x, s);
    };
    grow(3);  // refreshes 2, 3, 4: protofilament 4 now has (3, 6) on its left
    EXPECT_EQ(l.stat_iscorner(4), kFlagTrue);
    EXPECT_EQ(l.stat_istruecorner(4), 0);
    EXPECT_EQ(l.stat_iscorner(2), kFlagTrue);
    grow(2);  // refreshes 1, 2, 3; (2, 6) completes protofilament 4's left pair unseen
    EXPECT_EQ(l.stat_istruecorner(4), 0);
    EXPECT_EQ(l.stat_iscorner(2), 0);  // next sites (2, 7) and (3, 7) have no filled contact
    EXPECT_EQ(l.stat_iscorner(3), 0);
    EXPECT_EQ(s.n_corner, 2);  // protofilament 1 at the seam step, and 4 (not refreshed)
    EXPECT_EQ(s.n_truecorner, 1);
    grow(5);  // refreshes 4, 5, 6: now protofilament 4 sees both
    EXPECT_EQ(l.stat_istruecorner(4), kFlagTrue);
}

}  // namespace
}  // namespace mtsim::testing

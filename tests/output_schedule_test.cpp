// The output schedule on a simulation object, driven call by call: the tip
// spread of a row, which events earn a row, and when snapshots are due.
#include "run/output_schedule.h"
#include "model/tube_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "run_process.h"
#include "sim_fixture.h"

namespace mtsim::testing {
namespace {

void heights_all(int32_t h, int32_t* out) {
    for (int p = 1; p <= kProtofilaments; ++p) out[p] = h;
}

TEST(TipSpread, MeasuresTheRaggednessOnTheHelix) {
    int32_t h[kProtofilaments + 1];
    heights_all(5, h);
    EXPECT_EQ(tip_spread(h), 1.3846153914928436);
    heights_all(19000, h);  // the same up to the rounding of the larger sums
    EXPECT_NEAR(tip_spread(h), 1.3846153914928436, 1e-11);
    heights_all(7, h);
    h[13] = 6;  // protofilament 12 is then the highest
    EXPECT_NEAR(tip_spread(h), 11 * tip_offset, 1e-12);
}

std::unique_ptr<Simulation> start(std::vector<std::string> args) { return make_simulation(args, 17); }

TEST(OutputSchedule, TimeLimitAndTimeStepCompareAsStated) {
    // time_limit 2, out_time_step 0.5, out_event_step 0 (no forced rows), band huge.
    auto sim = start({"8", "0", "1", "100", "2", "0", "0.5", "100000", "0", "4", "10", "0", "5", "-3", "-1", "0", "0", "0.3"});
    sim->out.out_events_left = -1;  // past the first row
    sim->model.time = 0.5;          // equal to out_next_time: a row, equal to the limit: no stop
    EXPECT_EQ(sim->output_after_event(1), Stop::kNone);
    EXPECT_EQ(sim->out.out_next_time, 1.0);
    sim->model.time = 0.75;
    EXPECT_EQ(sim->output_after_event(1), Stop::kNone);
    EXPECT_EQ(sim->out.out_next_time, 1.0);  // no row, so no new threshold
    sim->model.time = 2.0;
    EXPECT_EQ(sim->output_after_event(1), Stop::kNone);
    sim->model.time = std::nextafter(2.0, 3.0);
    EXPECT_EQ(sim->output_after_event(1), Stop::kNone);  // not yet a row: next threshold is 2.5
    sim->model.time = 2.5;
    EXPECT_EQ(sim->output_after_event(1), Stop::kTimeLimit);
}

TEST(OutputSchedule, BandAndEventStepDecideRows) {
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
    sim->output_after_event(1);  // the first event always earns a row
    EXPECT_EQ(sim->out.out_events_left, -2147483649LL);
    sim->output_after_event(1);
    EXPECT_EQ(sim->out.out_events_left, -2147483650LL);
}

TEST(OutputSchedule, SnapshotThresholdCatchesUpTenPerEvent) {
    TempDir dir;
    setenv("FORT50", dir.file("snap").c_str(), 1);
    setenv("FORT55", dir.file("trace").c_str(), 1);
    auto sim = start({"8", "1", "1", "100", "1e9", "1", "1e9", "10", "0", "4", "10", "0", "5", "-3", "-1"});
    std::vector<double> written;
    for (double t : {95.0, 100.0, 137.0, 137.5, 138.0, 139.0, 139.5, 140.0, 140.5}) {
        const double before = sim->out.snap_next_time;
        sim->model.time = t;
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
    for (int p = 0; p < kProtofilaments; ++p) gtp_row += "           1", empty_row += "           0";
    EXPECT_EQ(snap.substr(23, 157), gtp_row + "\n");
    EXPECT_EQ(snap.substr(23 + 30 * 157, 157), empty_row + "\n");
    EXPECT_EQ(read_file(dir.file("trace")).size(), 9u * 179u);
}

}  // namespace
}  // namespace mtsim::testing

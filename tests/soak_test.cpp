// Long runs of the model, with the floating-point mode of the program, and
// the consistency check sampled: the lattice, counters and rates every 10^5
// events, the whole heap as well every 10^7. MTSIM_SOAK_EVENTS sets the events
// of the default workload (10^7 when unset; "1e9" is accepted); the
// regenerating workload runs a tenth of it. tests/README.md shows how CTest
// runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "consistency_check.h"
#include "run/driver.h"
#include "sim_fixture.h"

namespace mtsim::testing {
namespace {

int64_t soak_events() {
    const char* text = std::getenv("MTSIM_SOAK_EVENTS");
    return text == nullptr ? 10000000 : static_cast<int64_t>(std::strtod(text, nullptr));
}

struct Workload {
    const char* name;
    std::vector<std::string> model;
    int64_t share;      // runs soak_events() / share events
    bool regenerates;   // the seed is regenerated during the run
};

void PrintTo(const Workload& w, std::ostream* os) { *os << w.name; }

class Soak : public ::testing::TestWithParam<Workload> {};

TEST_P(Soak, StaysConsistentOverLongRuns) {
    const Workload& w = GetParam();
    const int64_t events = soak_events() / w.share;
    set_floating_point_mode();
    // The default run control, but no time limit: rows every 10^6 events, every
    // simulated second and outside a band of 50.
    std::vector<std::string> args{"8", "0", "1", "2147483647", "1e300", "1000000", "1", "50", "0"};
    args.insert(args.end(), w.model.begin(), w.model.end());
    uint32_t seed = 2718;
    auto sim = make_simulation(args, seed);
    int64_t regenerations = 0, restarts = 0;
    double last_time = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 1; i <= events; ++i) {
        const int32_t countdown = sim->out.reset_countdown;
        const Stop stop = step(*sim);
        ASSERT_GE(sim->model.time, last_time) << w.name << ", event " << i;
        last_time = sim->model.time;
        regenerations += countdown == 0 && sim->out.reset_countdown == kRegenerationHoldOff - 1;
        if (stop == Stop::kHeightLimit) {  // a legal end: go on with a fresh run
            ++restarts;
            sim = make_simulation(args, ++seed);
            last_time = 0.0;
            continue;
        }
        ASSERT_EQ(stop, Stop::kNone) << w.name << ", event " << i;
        if (i % 100000 == 0) {
            ASSERT_EQ(check_consistency(*sim, i % 10000000 == 0), "") << w.name << ", after event " << i;
        }
    }
    if (w.regenerates) {
        EXPECT_GT(regenerations, 0) << "the workload never regenerated the seed";
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[   soak   ] %s: %lld events in %.1f s (%.2f M events/s), %lld regenerations, %lld restarts, "
                "simulated time %.6g s\n",
                w.name, static_cast<long long>(events), seconds, static_cast<double>(events) / seconds / 1e6,
                static_cast<long long>(regenerations), static_cast<long long>(restarts), sim->model.time);
}

INSTANTIATE_TEST_SUITE_P(
    Workloads, Soak,
    ::testing::Values(Workload{"default", {"5", "10", "8", "11.5", "-7", "-7", "0", "0", "0.4"}, 1, false},
                      Workload{"regenerating", {"4", "10", "1", "8", "-2", "-1", "0", "0", "5"}, 10, true}),
    [](const ::testing::TestParamInfo<Workload>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mtsim::testing

// Runs the model on its own and checks its consistency with the lattice after
// every event of a short run and on a sample of events of long ones.
#include <gtest/gtest.h>

#include <string>

#include "consistency_check.h"
#include "sim_fixture.h"

namespace mtsim::testing {
namespace {

struct Workload {
    const char* name;
    std::vector<std::string> model;  // the nine model constants
    int events;
    int check_every;
};

void PrintTo(const Workload& w, std::ostream* os) { *os << w.name; }

class ConsistencyTest : public ::testing::TestWithParam<Workload> {};

TEST_P(ConsistencyTest, LatticeCountersRatesAndHeapAgree) {
    const Workload& w = GetParam();
    std::vector<std::string> args{"8", "0", "1", std::to_string(w.events), "1e9", "1000", "1e9", "20", "0"};
    args.insert(args.end(), w.model.begin(), w.model.end());
    auto sim = make_simulation(args, 4242);
    ASSERT_EQ(check_consistency(*sim, true), "");
    int regenerations = 0;
    for (int i = 1; i <= w.events; ++i) {
        ASSERT_FALSE(sim->model.heap.root_never());
        const int32_t countdown = sim->out.reset_countdown;
        ASSERT_EQ(step(*sim), Stop::kNone) << "event " << i;
        regenerations += countdown == 0 && sim->out.reset_countdown == 4;  // the seed was regenerated
        if (i % w.check_every == 0) {
            ASSERT_EQ(check_consistency(*sim, i % (w.check_every * 10) == 0), "") << w.name << ", after event " << i;
        }
    }
    if (std::string(w.name) == "shrinking") {
        EXPECT_GT(regenerations, 0) << "the workload never regenerated";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ConsistencyTest,
    ::testing::Values(Workload{"every_event", {"5", "10", "8", "11.5", "-7", "-7", "0", "0", "0.4"}, 3000, 1},
                      Workload{"coupled", {"5", "10", "8", "11.5", "-6.5", "-7.5", "-0.7", "0.4", "0.4"}, 100000, 1000},
                      Workload{"shrinking", {"4", "10", "1", "8", "-2", "-1", "0", "0", "5"}, 100000, 1000},
                      Workload{"growing", {"5", "20", "6", "11.5", "-7", "-7", "0", "0", "0.1"}, 100000, 1000}),
    [](const ::testing::TestParamInfo<Workload>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mtsim::testing

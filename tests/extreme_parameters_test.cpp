// Legal but extreme parameters through the real binary (and so, in the
// sanitizer build, under AddressSanitizer and UndefinedBehaviorSanitizer):
// rates near the ends of the double range, bond energies whose exponentials
// underflow or whose products are flushed to zero, and run-control values at
// the ends of their ranges. Each run ends with its stop message and well-formed
// records, or, when a derived rate is infinite or not a number, is refused
// before any output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "record_check.h"
#include "run_process.h"

namespace mtsim::testing {
namespace {

constexpr int kEvents = 2000;
const std::string kEventLimit = " // simulation event limit reached", kTimeLimit = " // simulation time limit reached",
                  kNoEvent = " // simulation has no possible event";
const std::string kDefaultModel = "5 10 8 11.5 -7 -7 0 0 0.4";
const std::string kGrowthModel = "5 20 6 11.5 -7 -7 0 0 0.1";  // n_tub never falls below 18
// Detail output on, every row forced only once per 1000 events or per second.
const std::string kRunControl = "8 1 1 2000 3600 1000 1 50 0";

struct ExtremeCase {
    const char* name;
    std::string run_control, model;
    std::string stop;   // the expected last line, or empty when the rates are refused
    int rows = -1;      // table rows, when the parameters fix their number
    const char* refused = "";  // what the diagnostic names, for a refused run
};

void PrintTo(const ExtremeCase& c, std::ostream* os) { *os << c.name; }

const ExtremeCase kCases[] = {
    // Rates at the ends of the range: waiting times near 1e300 (the time field
    // shows asterisks), or near 1e-300.
    {"tiny_rates", kRunControl, "1e-300 10 8 11.5 -7 -7 0 0 1e-300", kTimeLimit, 1},
    {"tiny_rates_clock_overflows", "8 1 1 2000 1.7976931348623157e308 1000 1e308 50 0",
     "1e-300 1e-7 8 11.5 -7 -7 0 0 1e-300", kTimeLimit},
    {"huge_rates", kRunControl, "1e300 10 8 11.5 -7 -7 0 0 1e300", kEventLimit},
    {"huge_beside_tiny_rates", kRunControl, "1e300 1e-300 8 11.5 -7 -7 0 0 1e-300", kEventLimit},
    {"huge_hydrolysis", kRunControl, "5 10 8 11.5 -7 -7 0 0 1e300", kEventLimit},
    {"association_infinite", kRunControl, "1e300 1e300 8 11.5 -7 -7 0 0 0.4", "", -1, "k_assoc"},
    {"dissociation_infinite", kRunControl, "5 10 800 11.5 -7 -7 0 0 0.4", "", -1, "k_dissoc(2,1,1)"},
    {"dissociation_not_a_number", kRunControl, "5 10 8 -800 800 -7 0 0 0.4", "", -1, "not a number"},
    // Exponentials that underflow, and products that would be denormal.
    {"longitudinal_bonds_underflow", kRunControl, "5 10 -800 -800 -7 -7 0 0 0.4", kEventLimit},
    {"lateral_bonds_underflow", kRunControl, "5 10 8 11.5 -800 -800 -800 -800 0.4", kEventLimit},
    {"dissociation_flushed_to_zero", kRunControl, "0.5 10 -708 -708.5 -7 -7 0 0 0.4", kEventLimit},
    {"denormal_hydrolysis_rate", kRunControl, "5 10 8 11.5 -7 -7 0 0 1e-310", kEventLimit},
    {"denormal_rate_constant", kRunControl, "4e-320 10 8 11.5 -7 -7 0 0 0.4", kNoEvent},
    {"no_rate_at_all", kRunControl, "0 20 6 11.5 -7 -7 0 0 0", kNoEvent, 0},
    // Run control at the ends of its ranges.
    {"band_int32_max", "8 1 1 2000 1e300 0 1e300 2147483647 0", kGrowthModel, kEventLimit, 1},
    {"band_minus_int32_max", "8 1 1 2000 1e300 0 1e300 -2147483647 0", kGrowthModel, kEventLimit, kEvents},
    {"band_int32_min", "8 1 1 2000 1e300 0 1e300 -2147483648 0", kGrowthModel, kEventLimit, kEvents},
    {"event_step_int32_min", "8 1 1 2000 1e300 -2147483648 1e300 2147483647 0", kGrowthModel, kEventLimit, 1},
    {"time_step_zero", "8 1 1 2000 1e300 2147483647 0 2147483647 0", kGrowthModel, kEventLimit, kEvents},
    {"time_step_negative", "8 1 1 2000 1e300 2147483647 -1e300 2147483647 0", kGrowthModel, kEventLimit, kEvents},
    {"time_limit_negative", "8 1 1 2000 -1 1000 1 50 0", kDefaultModel, kTimeLimit, 1},
    {"time_limit_most_negative", "8 1 1 2000 -1.7976931348623157e308 1000 1 50 0", kDefaultModel, kTimeLimit, 1},
    {"event_limit_int32_min", "8 1 1 -2147483648 1e300 1000 1 50 0", kDefaultModel, kEventLimit, 0},
    {"start_mode_int32_max", "8 1 2147483647 2000 1e300 1000 1 50 0", kDefaultModel, kNoEvent, 0},
};

class ExtremeParameters : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(ExtremeParameters, EndWithAStopOrAreRefused) {
    const ExtremeCase& c = GetParam();
    std::vector<std::string> args = split_blanks(c.run_control + " " + c.model);
    TempDir dir;
    const ProcessResult r = run_mtsim(args, {{"MTSIM_SEED", "5"}}, dir.path());
    if (c.stop.empty()) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("mtsim: rate "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const StreamReport table = check_table(r.out);
    EXPECT_EQ(table.error, "");
    EXPECT_EQ(table.stop, c.stop) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
    EXPECT_FALSE(table.torn);
    if (c.rows >= 0) {
        EXPECT_EQ(table.records, c.rows);
    }

    const StreamReport trace = check_trace(read_file(dir.file("fort.55")));
    EXPECT_EQ(trace.error, "");
    EXPECT_FALSE(trace.torn);
    if (c.stop == kEventLimit) {
        EXPECT_EQ(trace.records, std::max(0, std::stoi(args[3])));  // one record per event
    }
    const StreamReport snapshots = check_snapshots(read_file(dir.file("fort.50")));
    EXPECT_EQ(snapshots.error, "");
    EXPECT_FALSE(snapshots.torn || snapshots.partial);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtremeParameters, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExtremeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mtsim::testing

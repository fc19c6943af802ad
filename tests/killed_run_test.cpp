// A run with detail output on, killed with SIGKILL at moments spread over its
// whole duration. Every record goes to the system in one write as soon as it
// is complete, so each stream of a killed run is well-formed but for a cut
// last line, is exactly the start of what the same run writes when it is not
// killed, and lags no other stream: the trace record of an event is written
// before its snapshot and its table row, so the trace reaches at least the
// time of the last row and of the last snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>

#include "record_check.h"
#include "run_process.h"

namespace mtsim::testing {
namespace {

// The default kinetics ten times slower, so that snapshots (every 10 s after
// t = 100) come every ~1350 events: all three streams grow throughout the run.
const std::vector<std::string> kArgs = {"8", "1", "1", "60000", "1e9", "1000000", "1", "50", "0",
                                        "0.5", "10", "8", "11.5", "-7", "-7", "0", "0", "0.04"};
const std::map<std::string, std::string> kSeed{{"MTSIM_SEED", "2"}};
const char* const kStreams[] = {"table", "fort.55", "fort.50"};

TEST(KilledRun, LeavesTheStartOfTheUnkilledRunCutOnlyInItsLastLine) {
    // The unkilled run, twice: it must repeat itself byte for byte, and the
    // faster of the two sets the time scale of the kills.
    using Clock = std::chrono::steady_clock;
    std::map<std::string, std::string> ref;
    std::chrono::microseconds duration = std::chrono::microseconds::max();
    for (int pass = 0; pass < 2; ++pass) {
        TempDir ref_dir;
        const Clock::time_point start = Clock::now();
        ASSERT_EQ(run_mtsim(kArgs, kSeed, ref_dir.path(), ref_dir.file("table")).status, 0);
        duration = std::min(duration, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
        for (const char* s : kStreams) {
            const std::string text = read_file(ref_dir.file(s));
            if (pass == 1) {
                ASSERT_TRUE(text == ref[s]) << s << " differs between two unkilled runs";
            }
            ref[s] = text;
        }
    }
    const StreamReport table = check_table(ref["table"]), trace = check_trace(ref["fort.55"]),
                       snapshots = check_snapshots(ref["fort.50"]);
    ASSERT_EQ(table.error, "");
    ASSERT_EQ(trace.error, "");
    ASSERT_EQ(snapshots.error, "");
    ASSERT_EQ(table.stop, " // simulation event limit reached");
    ASSERT_EQ(trace.records, 60000);
    ASSERT_GT(snapshots.records, 20);
    ASSERT_FALSE(table.torn || trace.torn || snapshots.torn || snapshots.partial);

    // One kill in each of kKills equal slices of the run, at a random moment of
    // the slice. A run that ends before its kill (runs vary in speed, more so
    // on a loaded machine) shortens the time scale, and the slice is tried again.
    constexpr int kKills = 24;
    std::mt19937 random(20240531);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    int killed = 0, finished = 0, cut_lines = 0;
    while (killed < kKills && finished < kKills) {
        const std::chrono::microseconds delay{
            static_cast<long long>(static_cast<double>(duration.count()) * (killed + within(random)) / kKills)};
        TempDir dir;
        const Clock::time_point start = Clock::now();
        const ProcessResult r = run_mtsim(kArgs, kSeed, dir.path(), dir.file("table"), {.kill_after = delay});
        EXPECT_EQ(r.err, "");
        if (r.status == 128 + SIGKILL) {
            ++killed;
        } else {
            ASSERT_EQ(r.status, 0) << "kill after " << delay.count() << " us";
            ++finished;
            duration = std::min(duration, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
        }
        std::map<std::string, std::string> got;
        for (const char* s : kStreams) {
            got[s] = read_file(dir.file(s));
            EXPECT_TRUE(got[s].size() <= ref[s].size() && ref[s].compare(0, got[s].size(), got[s]) == 0)
                << s << " after a kill at " << delay.count() << " us is not the start of the unkilled run's";
        }
        const StreamReport t = check_table(got["table"]), tr = check_trace(got["fort.55"]),
                           sn = check_snapshots(got["fort.50"]);
        EXPECT_EQ(t.error + tr.error + sn.error, "") << "kill at " << delay.count() << " us";
        EXPECT_GE(tr.last_time, t.last_time) << "the trace lags the table after a kill at " << delay.count() << " us";
        EXPECT_GE(tr.last_time, sn.last_time) << "the trace lags the snapshots after a kill at " << delay.count() << " us";
        cut_lines += t.torn + tr.torn + sn.torn;
    }
    EXPECT_EQ(killed, kKills) << finished << " runs ended before their kill";
    std::printf("[  killed  ] %d runs killed within %lld us, %d ended first; %d streams ended in a cut line\n", killed,
                static_cast<long long>(duration.count()), finished, cut_lines);
}

}  // namespace
}  // namespace mtsim::testing

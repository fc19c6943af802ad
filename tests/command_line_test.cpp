/*
 * Checks how argument lists are read into CommandLine and RunParameters values, and how the whole
 * program answers arguments it accepts or refuses. The first three tests stay in the test process
 * and call command_line_of and derive_run_parameters; the later ones start the program through
 * run_mtsim in a temporary directory and judge exit status, standard output, standard error and
 * the files left behind. Where two runs are compared by output, both get the same MTSIM_SEED, so
 * only the changed argument can make them differ. The last test calls clock_seed directly.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "fault.h"
#include "run_process.h"
#include "sim_fixture.h"

namespace mtsim::testing {
namespace {

// Reading stops after 32 characters. The 33-digit entry therefore loses its final 3 and equals the
// 32-digit value beside it, and 31 blanks before "12" leave only the "1". Within the window a
// comma, slash or blank ends the number, D serves as an exponent letter, and a separator with
// nothing before it reads as 0.
TEST(CommandLine, AcceptedSpellingsAndTheirValues) {
    const struct {
        std::string text;
        double value;
    } cases[] = {
        {"1.0", 1.0},     {"20.9", 20.9},   {"1e3", 1000.0},   {"+5", 5.0},      {".5", 0.5},
        {"3.", 3.0},      {"1D1", 10.0},    {"2d-1", 0.2},     {"5,7", 5.0},     {"-3E0", -3.0},
        {"/", 0.0},       {",5", 0.0},      {"  \t7", 7.0},    {"7 8", 7.0},     {"0.25/x", 0.25},
        {"-0.5", -0.5},   {"1e-400", 0.0},  {"0.1", 0.1},      {"123456789012345678901234567890123", 12345678901234567890123456789012.0},
        {std::string(30, ' ') + "12", 12.0},  // the number ends at the window's end
        {std::string(31, ' ') + "12", 1.0},   // only its first digit is in the window
    };
    for (const auto& c : cases) {
        // With a count of 1 the first copy of the text goes to startinput and the second to
        // cmdlninput, so both blocks are held to the same reading rules.
        CommandLine cmd = command_line_of({"1", c.text, c.text});
        EXPECT_EQ(cmd.startinput[1], c.value) << c.text;
        EXPECT_EQ(cmd.cmdlninput[1], c.value) << c.text;
    }
    // A number that starts beyond the window leaves it blank: no number at all.
    EXPECT_THROW(command_line_of({"1", std::string(40, ' ') + "12"}), Fault);
}

TEST(CommandLine, BlocksAreFilledByPositionAndZeroElsewhere) {
    // The leading 3 says how many of the following arguments belong to startinput; the rest go to
    // cmdlninput. Both blocks count from 1, so "4" lands in cmdlninput[1], and places without an
    // argument read 0.
    CommandLine cmd = command_line_of({"3", "1", "2", "3", "4", "5"});
    EXPECT_EQ(cmd.n_start, 3);
    EXPECT_EQ(cmd.startinput[3], 3.0);
    EXPECT_EQ(cmd.startinput[4], 0.0);
    EXPECT_EQ(cmd.cmdlninput[1], 4.0);
    EXPECT_EQ(cmd.cmdlninput[2], 5.0);
    EXPECT_EQ(cmd.cmdlninput[3], 0.0);

    // Fills both blocks to their last place: of the values 1..200, 100 ends startinput and 200
    // ends cmdlninput.
    std::vector<std::string> full{"100"};
    for (int k = 1; k <= 200; ++k) full.push_back(std::to_string(k));
    CommandLine big = command_line_of(full);
    EXPECT_EQ(big.startinput[100], 100.0);
    EXPECT_EQ(big.cmdlninput[100], 200.0);
}

TEST(CommandLine, RunParametersTruncateAndCompareExactly) {
    // Integers are cut toward zero: 2.9 gives 2, -7.9 gives -7, -0.5 gives 0. The range applies
    // after the cut, so 2147483647.9 still fits. The two switches are on only for a value equal to
    // 1, so 0.9999999999 and 2 both leave them off. The last two rows show omitted parameters
    // falling back to 0 or off.
    const struct {
        std::vector<std::string> args;
        bool detail;
        int32_t start_mode, event_limit, out_event_step, out_band;
        bool stop_if_short;
    } cases[] = {
        {{"8", "1.0", "1", "2.9", "0", "-7.9", "0", "3.99", "1"}, true, 1, 2, -7, 3, true},
        {{"8", "1", "0.99", "-0.5", "0", "0", "0", "-2147483648", "1.0"}, true, 0, 0, 0, -2147483648, true},
        {{"8", "0.9999999999", "1", "1", "0", "0", "0", "2147483647.9", "2"}, false, 1, 1, 0, 2147483647, false},
        {{"3", "2", "1", "5"}, false, 1, 5, 0, 0, false},
        {{"0"}, false, 0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        RunParameters p = derive_run_parameters(command_line_of(c.args));
        EXPECT_EQ(p.detail_output, c.detail);
        EXPECT_EQ(p.start_mode, c.start_mode);
        EXPECT_EQ(p.event_limit, c.event_limit);
        EXPECT_EQ(p.out_event_step, c.out_event_step);
        EXPECT_EQ(p.out_band, c.out_band);
        EXPECT_EQ(p.stop_if_short, c.stop_if_short);
    }
}

// Faults are the process's behaviour: status 2, one diagnostic line naming the
// argument plus the usage line, nothing on standard output, no file created.
TEST(CommandLine, FaultsEndTheProcessBeforeAnyOutput) {
    // Arguments are numbered from 1 with the count itself as argument 1. So {"8", "1", "1", "100"}
    // announces eight values, gives three, and the first absent one is argument 5. A number that
    // reads well but does not fit a 32-bit integer is reported by its parameter name instead, as
    // 2147483648 is for start_mode.
    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* named;  // what the diagnostic must mention
    } cases[] = {
        {{}, {}, "argument 1"},
        {{""}, {}, "argument 1"},
        {{"8.0", "0"}, {}, "argument 1"},
        {{",8"}, {}, "argument 1"},
        {{"-1"}, {}, "argument 1"},
        {{"101"}, {}, "argument 1"},
        {{"x"}, {}, "argument 1"},
        {{"8", "1", "1", "100"}, {}, "argument 5"},
        {{"3", "0", "1", "abc"}, {}, "argument 4"},
        {{"3", "0", "1", " "}, {}, "argument 4"},
        {{"2", "0", "1", "5", ""}, {}, "argument 5"},
        {{"1", "1e999"}, {}, "argument 2"},
        {{"1", "inf"}, {}, "argument 2"},
        {{"1", "nan"}, {}, "argument 2"},
        {{"1", "0x10"}, {}, "argument 2"},
        {{"1", "1e"}, {}, "argument 2"},
        {{"1", "."}, {}, "argument 2"},
        {{"1", "1.5.2"}, {}, "argument 2"},
        {{"1", "--5"}, {}, "argument 2"},
        {{"3", "1", "2147483648", "1"}, {}, "start_mode"},
        {{"3", "1", "1", "-2147483649"}, {}, "event_limit"},
        {{"8", "1", "1", "1", "1", "3e9", "1", "1", "0"}, {}, "out_event_step"},
        {{"8", "1", "1", "1", "1", "1", "1", "-1e10", "0"}, {}, "out_band"},
        {{"0"}, {{"MTSIM_SEED", "12x"}}, "MTSIM_SEED"},
        {{"0"}, {{"MTSIM_SEED", "-1"}}, "MTSIM_SEED"},
        {{"0"}, {{"MTSIM_SEED", "2147483648"}}, "MTSIM_SEED"},
        {{"0"}, {{"MTSIM_SEED", " 5"}}, "MTSIM_SEED"},
        {{"0"}, {{"MTSIM_SEED", ""}}, "MTSIM_SEED"},  // a script's unset variable, not the clock
        {{"0"}, {{"MTSIM_SEED", "1"}, {"MTSIM_TABLE", ""}}, "MTSIM_TABLE"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::map<std::string, std::string> env = c.env;
        ProcessResult r = run_mtsim(c.args, env, dir.path());
        // The quotes keep empty and blank arguments visible in a failure message.
        std::string shown;
        for (const auto& a : c.args) shown += "'" + a + "' ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << shown << "\n" << r.err;
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_FALSE(file_exists(dir.file("fort.55")) || file_exists(dir.file("fort.50")));
    }
    // 100 model constants are the most a block holds.
    std::vector<std::string> too_many{"0"};
    // The count is argument 1, so 101 constants occupy arguments 2..102 and the last is the one
    // refused. Dropping it leaves exactly 100, which must run to a normal end.
    for (int k = 0; k < 101; ++k) too_many.push_back("1");
    TempDir dir;
    ProcessResult r = run_mtsim(too_many, {{"MTSIM_SEED", "1"}}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("argument 102"), std::string::npos) << r.err;
    too_many.pop_back();
    EXPECT_EQ(run_mtsim(too_many, {{"MTSIM_SEED", "1"}}, dir.path()).status, 0);
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
    TempDir dir;
    for (const char* flag : {"--help", "-h"}) {
        ProcessResult r = run_mtsim({flag}, {}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("MTSIM_SEED"), std::string::npos);
        EXPECT_NE(r.out.find("usage"), std::string::npos);
    }
    ProcessResult v = run_mtsim({"--version"}, {}, dir.path());
    EXPECT_EQ(v.status, 0);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(v.out.rfind("mtsim ", 0), 0u);
    // An answer that cannot be written is a failed write like any other.
    for (const char* flag : {"--help", "--version"}) {
        // Every write to /dev/full fails for lack of space, which forces the error path.
        ProcessResult r = run_mtsim({flag}, {}, dir.path(), "/dev/full");
        EXPECT_EQ(r.status, 38) << flag;
        EXPECT_NE(r.err.find("38: error during write, unit 6, file stdout"), std::string::npos) << flag << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << flag << ": " << r.err;
    }
}

TEST(CommandLine, HelpStatesWhatTheReadingIgnoresAndWhatOtherValuesDo) {
    // Each case: what --help says, and a run that shows it.
    const std::vector<std::string> shrinking = {"8", "0", "1", "200000", "100000", "1000", "5", "5", "2",
                                                "4", "10", "1", "8", "-2", "-1", "0", "0", "5"};
    // Each variant differs from `shrinking` in one argument. Index 0 is the count 8, indices 1..8
    // are the start values and 9..17 the nine model constants; index 2 is therefore start_mode, 8
    // is stop_if_short and 17 the last constant.
    std::vector<std::string> window = shrinking, comma = shrinking, start2 = shrinking;
    // The default parameters pass t = 100 s, the first snapshot, after some 135000 events.
    const std::vector<std::string> snapshots = {"8", "1", "1", "200000", "3600", "1000000", "1", "50", "0",
                                                "5", "10", "8", "11.5", "-7", "-7", "0", "0", "0.4"};
    window[17] = "0.400000000000000000000000000000e-3";  // the exponent lies past the 32nd character
    comma[17] = "5,7";
    start2[2] = "2";
    TempDir dir;
    const ProcessResult help = run_mtsim({"--help"}, {}, dir.path());
    const ProcessResult reference = run_mtsim(shrinking, {{"MTSIM_SEED", "321"}}, dir.path());
    // The run that the long spelling must reproduce. Had the exponent been read, the constant
    // would be 0.0004 and not 0.4.
    const ProcessResult c9_04 = [&] {
        std::vector<std::string> a = shrinking;
        a[17] = "0.4";
        return run_mtsim(a, {{"MTSIM_SEED", "321"}}, dir.path());
    }();
    // Stops here if the reference run failed, since two failed runs could also have equal output.
    ASSERT_EQ(reference.status, 0);

    EXPECT_NE(help.out.find("first 32 characters"), std::string::npos);
    EXPECT_NE(help.out.find("0.400000000000000000000000000000e-3 as 0.4"), std::string::npos);
    // Testing the comparison with EXPECT_TRUE keeps a failure from printing both complete outputs.
    EXPECT_TRUE(run_mtsim(window, {{"MTSIM_SEED", "321"}}, dir.path()).out == c9_04.out);
    EXPECT_NE(help.out.find("\"5,7\" reads as 5"), std::string::npos);
    EXPECT_TRUE(run_mtsim(comma, {{"MTSIM_SEED", "321"}}, dir.path()).out == reference.out);

    EXPECT_NE(help.out.find("any other value leaves\n                    the lattice empty"), std::string::npos);
    // On an empty lattice no rule gives a rate: association needs a filled site below, the other
    // two a filled site of their own. The run still ends with status 0.
    const ProcessResult empty = run_mtsim(start2, {{"MTSIM_SEED", "321"}}, dir.path());
    EXPECT_EQ(empty.status, 0);
    EXPECT_NE(empty.out.find("// simulation has no possible event"), std::string::npos) << empty.out;

    // The same seed and parameters stop short with stop_if_short 1 (golden case shrink_stop_short).
    EXPECT_NE(help.out.find("any other value (0, 2, 0.5) runs on"), std::string::npos);
    // `shrinking` passes 2 for stop_if_short, so the reference must not mention the stop; the same
    // arguments with 1 must.
    EXPECT_EQ(reference.out.find("too short"), std::string::npos);
    std::vector<std::string> stopping = shrinking;
    stopping[8] = "1";
    EXPECT_NE(run_mtsim(stopping, {{"MTSIM_SEED", "321"}}, dir.path()).out.find("too short"), std::string::npos);

    EXPECT_NE(help.out.find("FORT55=/dev/null\n                   keeps the snapshots without the trace"),
              std::string::npos);
    // A fresh directory, because the earlier runs in `dir` could have left trace and snapshot
    // files there.
    TempDir work;
    const ProcessResult snap = run_mtsim(snapshots, {{"MTSIM_SEED", "321"}, {"FORT55", "/dev/null"}}, work.path());
    EXPECT_EQ(snap.status, 0) << snap.err;
    EXPECT_FALSE(file_exists(work.file("fort.55")));
    EXPECT_GT(read_file(work.file("fort.50")).size(), 0u);

    EXPECT_NE(help.out.find("MTSIM_TABLE=PATH"), std::string::npos);
}

TEST(ClockSeed, RunsStartedInTheSameHundredMicrosecondsDiffer) {
    // Every process of a batch has its own id; at one clock count they must
    // all get their own seed, and every seed must be one MTSIM_SEED accepts.
    for (uint32_t clock : {0u, 12345u, 2147479999u}) {
        std::set<uint32_t> seeds;
        for (uint32_t pid = 1; pid <= 100000; ++pid) {
            const uint32_t s = clock_seed(clock, pid);
            // The upper bound matches the fault table above, where MTSIM_SEED=2147483648 is
            // refused.
            EXPECT_LE(s, 2147483647u);
            seeds.insert(s);
        }
        // The set drops duplicates, so a full count proves that no two process ids shared a seed
        // at this clock count.
        EXPECT_EQ(seeds.size(), 100000u) << "clock " << clock;
    }
}

}  // namespace
}  // namespace mtsim::testing

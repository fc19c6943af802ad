/*
 * Checks the exact text of the table, trace and snapshot streams and what happens when one of them
 * cannot be opened or written. Two tests drive an OutputStreams object directly: they set FORT55
 * and FORT50 in the test's own environment, hand over a descriptor for the table, and read the
 * files back once the object is gone. The other two start whole mtsim runs in temporary
 * directories and judge them by status, diagnostic, table and the files left behind. The variables
 * have to be unset after the direct tests, or they would stay in force for later tests in the same
 * process.
 */
#include "output/output_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fault.h"
#include "run_process.h"

namespace mtsim::testing {
namespace {

const std::vector<std::string> kDetailRun = {"8", "1", "1", "2000", "100000", "1000", "0.05", "3", "0",
                                             "4", "10", "0", "5", "-3", "-1", "0", "0", "0.3"};

TEST(OutputStreams, RecordsHaveTheirExactText) {
    TempDir dir;
    setenv("FORT55", dir.file("trace").c_str(), 1);
    setenv("FORT50", dir.file("snap").c_str(), 1);
    const int fd = ::open(dir.file("table").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
        // The inner block ends the object's life before the test closes the descriptor and reads
        // the files.
        OutputStreams s(fd);
        s.write_header();
        // Times and the spread are printed with five decimals in ten columns, so 0.0123456789
        // becomes 0.01235 and 1.3846153914928436 becomes 1.38462. Counts take twelve columns each.
        s.write_table_row(1, 0.0123456789, 26, 26, 1.3846153914928436, 0, 1, 1);
        const int32_t heights[13] = {6, 6, 7, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
        s.write_trace_record(137.25, 40, heights);
        s.write_snapshot_heading(137.25, 7);
        const int32_t codes[13] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        s.write_snapshot_row(codes);
        s.write_stop_message("// simulation too short");
    }
    ::close(fd);
    unsetenv("FORT55");
    unsetenv("FORT50");
    std::string zeros10;
    // Ten equal fields complete the three written out by hand to the 13 protofilaments.
    for (int i = 0; i < 10; ++i) zeros10 += "           0";
    std::string sixes10;
    for (int i = 0; i < 10; ++i) sixes10 += "           6";
    // The stop message is passed without a leading blank and appears in the file with one.
    EXPECT_EQ(read_file(dir.file("table")),
              "    time       n_tub       n_GTP    temp_max    \n"
              "   0.01235          26          26   1.38462           0           1           1\n"
              " // simulation too short\n");
    EXPECT_EQ(read_file(dir.file("trace")),
              " 137.25000          40           6           6           7" + sixes10 + "\n");
    EXPECT_EQ(read_file(dir.file("snap")),
              " 137.25000           7\n           0           0           1" + zeros10 + "\n");
}

TEST(OutputStreams, ConsecutiveTraceRecordsShowTheirOwnValues) {
    // Each record shows exactly its own counts, whichever changed since the
    // one before (zeros first): one height, several, a value and back again,
    // the widest.
    struct Record {
        double time;
        int32_t n_tub;
        int32_t heights[13];
    };
    // The steps between records matter more than the values. The third and fifth change one height
    // and put it back, the fourth changes only the time, and the last goes from a ten-digit height
    // to 6, where a digit left over from the record before would show. -2147483647 - 1 is the
    // smallest int32_t, whose 11 characters leave one blank in its field.
    const Record records[] = {
        {0.0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}},
        {0.5, 65, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
        {0.75, 66, {5, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
        {1.0, 66, {5, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
        {1.25, 65, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
        {2.5, 70, {9, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 1234567890}},
        {3.0, -2147483647 - 1, {9, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6}},
    };
    TempDir dir;
    setenv("FORT55", dir.file("trace").c_str(), 1);
    const int fd = ::open(dir.file("table").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
        OutputStreams s(fd);
        for (const Record& r : records) s.write_trace_record(r.time, r.n_tub, r.heights);
        s.write_stop_message("// simulation event limit reached");
    }
    ::close(fd);
    unsetenv("FORT55");
    std::string want;
    for (const Record& r : records) {
        // A record takes 10 + 14 * 12 = 178 characters, so 200 leave room for the terminating
        // null.
        char line[200];
        int n = std::snprintf(line, sizeof line, "%10.5f%12d", r.time, r.n_tub);
        // n is the length so far, so each height is appended behind the last. Formatting every
        // field anew gives an expected text that cannot carry anything over between records.
        for (int32_t h : r.heights) n += std::snprintf(line + n, sizeof line - n, "%12d", h);
        want += std::string(line) + "\n";
    }
    EXPECT_EQ(read_file(dir.file("trace")), want);
}

TEST(OutputStreams, TraceFileIsRedirectedCreatedOnDemandAndTruncated) {
    TempDir dir;
    // Without detail output no file is touched.
    ProcessResult quiet = run_mtsim({"8", "0", "1", "100", "100", "1000", "1", "3", "0", "4", "10", "0", "5"},
                                    {{"MTSIM_SEED", "9"}}, dir.path());
    EXPECT_EQ(quiet.status, 0);
    EXPECT_FALSE(file_exists(dir.file("fort.55")) || file_exists(dir.file("fort.50")));

    ProcessResult plain = run_mtsim(kDetailRun, {{"MTSIM_SEED", "9"}}, dir.path());
    ASSERT_EQ(plain.status, 0);
    const std::string trace = read_file(dir.file("fort.55"));
    // One record per event, each of 178 characters and a newline.
    ASSERT_EQ(trace.size(), 2000u * 179u);

    // A longer existing file holds only this run's records afterwards.
    TempDir other;
    const std::string moved = other.file("elsewhere.txt");
    {
        // Twice the length of the new trace, so without truncation a tail of x would remain after
        // the last record.
        std::string junk(trace.size() * 2, 'x');
        int fd = ::open(moved.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
        ::close(fd);
    }
    ProcessResult redirected = run_mtsim(kDetailRun, {{"MTSIM_SEED", "9"}, {"FORT55", moved}}, other.path());
    EXPECT_EQ(redirected.status, 0);
    EXPECT_EQ(redirected.out, plain.out);
    EXPECT_TRUE(read_file(moved) == trace);
    // The run worked in this directory, so the default name would have turned up here had FORT55
    // been ignored.
    EXPECT_FALSE(file_exists(other.file("fort.55")));
    EXPECT_FALSE(file_exists(other.file("fort.50")));  // no snapshot was due before time 100
}

TEST(OutputStreams, RefusedWritesAndUncreatableFilesEndTheRun) {
    TempDir dir;
    const std::map<std::string, std::string> seed{{"MTSIM_SEED", "9"}};
    // Status 38 stands for a write that was refused and 2 for a file that could not be opened; the
    // diagnostic names the unit in both.
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        std::string stdout_path;
        int status;
        std::string diagnostic;
    } cases[] = {
        {"stdout full", seed, "/dev/full", 38, "error during write, unit 6, file stdout"},
        {"trace full", {{"MTSIM_SEED", "9"}, {"FORT55", "/dev/full"}}, "", 38,
         "error during write, unit 55, file /dev/full"},
        {"snapshot full", {{"MTSIM_SEED", "9"}, {"FORT50", "/dev/full"}}, "", 38,
         "error during write, unit 50, file /dev/full"},
        {"no such directory", {{"MTSIM_SEED", "9"}, {"FORT55", dir.file("missing/trace")}}, "", 2,
         "unit 55, file \"" + dir.file("missing/trace") + "\""},
        {"empty path", {{"MTSIM_SEED", "9"}, {"FORT50", ""}}, "", 2, "unit 50"},
    };
    // A run whose first snapshot comes early enough to hit the snapshot stream.
    const std::vector<std::string> args = {"8", "1", "1", "6000", "100000", "1000", "5", "5", "0",
                                           "0.1", "5", "0", "3", "-3", "-1", "-0.5", "-0.5", "0.05"};
    // The same arguments with nothing in the way: its table is the yardstick for every failed run
    // below.
    const ProcessResult unfailed = run_mtsim(args, seed, dir.path());
    for (const auto& c : cases) {
        // A new directory for each case, so a file found in it was written by that run.
        TempDir work;
        ProcessResult r = run_mtsim(args, c.env, work.path(), c.stdout_path);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_NE(r.err.find(c.diagnostic), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": one diagnostic line only";
        if (c.status == 38) {
            EXPECT_NE(r.err.find("38"), std::string::npos);
        }
        EXPECT_EQ(r.out.find("// simulation"), std::string::npos) << c.what << ": no stop message after a failure";
        // A failed run may have stopped at any point, so its table has to be a prefix of the full
        // one; an empty table passes too.
        EXPECT_EQ(unfailed.out.compare(0, r.out.size(), r.out), 0) << c.what << ": the table is not the start of the unfailed run's";
        // The header is the first thing written, so a full standard output has to end the run
        // before either detail file is created.
        if (c.stdout_path == "/dev/full") {
            EXPECT_FALSE(file_exists(work.file("fort.55")) || file_exists(work.file("fort.50"))) << "written after the failure";
        }
    }
}

}  // namespace
}  // namespace mtsim::testing

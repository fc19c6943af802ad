// Output files that must not be shared: two streams of one run on one file are
// refused at start-up, a file another run is writing is refused at its first
// record and left intact (two real processes), and the table file (MTSIM_TABLE)
// fails like the other streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "record_check.h"
#include "run_process.h"

namespace mtsim::testing {
namespace {

// The exact first line of standard output, padding included. Tests below compare the whole output
// with it, to show that a run stopped right after its header.
const char kHeader[] = "    time       n_tub       n_GTP    temp_max    \n";

// Grows fast: a trace record per event, a table row every few events.
const std::vector<std::string> kGrowing = {"8", "1", "1", "2000", "100000", "1000", "0.05", "3", "0",
                                           "4", "10", "0", "5", "-3", "-1", "0", "0", "0.3"};

// Truncating keeps the same file under the name, so hard links made to it earlier still lead to
// it. The ASSERT macros return from this helper only; the calling test goes on, marked as failed.
void touch(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

TEST(OutputFiles, TwoStreamsOnOneFileAreRefusedBeforeTheHeader) {
    TempDir dir;
    // The spelling sub/../fresh below resolves only if sub exists.
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    touch(dir.file("old"), "kept\n");
    ASSERT_EQ(::link(dir.file("old").c_str(), dir.file("hard").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("old").c_str(), dir.file("soft").c_str()), 0);
    // This file does not exist when a run starts, so the clash has to be found for a name that has
    // no file yet, and the refusal must leave none behind.
    const std::string fresh = dir.file("fresh");
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        std::string stdout_path;
        const char* first;
        const char* second;
    } cases[] = {
        {"trace and snapshots, a new file", {{"FORT55", fresh}, {"FORT50", fresh}}, "", "unit 55", "unit 50"},
        {"trace and snapshots, one new file by two spellings",
         {{"FORT55", fresh}, {"FORT50", dir.file("sub/../fresh")}}, "", "unit 55", "unit 50"},
        {"trace and snapshots, an existing file", {{"FORT55", dir.file("old")}, {"FORT50", dir.file("old")}}, "",
         "unit 55", "unit 50"},
        {"trace and snapshots, a hard link", {{"FORT55", dir.file("old")}, {"FORT50", dir.file("hard")}}, "",
         "unit 55", "unit 50"},
        {"trace and snapshots, a symbolic link", {{"FORT55", dir.file("soft")}, {"FORT50", dir.file("old")}}, "",
         "unit 55", "unit 50"},
        {"trace and table file", {{"FORT55", dir.file("old")}, {"MTSIM_TABLE", dir.file("hard")}}, "", "unit 55",
         "MTSIM_TABLE"},
        {"snapshots and table file, default name", {{"MTSIM_TABLE", "fort.50"}}, "", "unit 50", "MTSIM_TABLE"},
        {"standard output and trace", {{"FORT55", dir.file("old")}}, dir.file("hard"), "standard output", "unit 55"},
        {"standard output and table file", {{"MTSIM_TABLE", dir.file("old")}}, dir.file("old"), "standard output",
         "MTSIM_TABLE"},
    };
    for (const auto& c : cases) {
        // Each case starts from the same content. The links made above stay valid, as the file is
        // rewritten in place.
        touch(dir.file("old"), "kept\n");
        std::map<std::string, std::string> env = c.env;
        env["MTSIM_SEED"] = "9";
        const ProcessResult r = run_mtsim(kGrowing, env, dir.path(), c.stdout_path);
        EXPECT_EQ(r.status, 2) << c.what;
        // One newline means one diagnostic line, and that line has to name both streams of the
        // clash.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.first), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.second), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what << ": written before the refusal";
        // In the cases with a stdout_path the shared file is the run's own standard output, so its
        // content is not held to the old text.
        if (c.stdout_path.empty()) {
            EXPECT_EQ(read_file(dir.file("old")), "kept\n") << c.what;
        }
        // fort.50 is looked for as well because one case gives that default name to the table
        // file.
        EXPECT_FALSE(file_exists(fresh) || file_exists(dir.file("fort.50"))) << c.what;
    }

    // Devices may be shared; without detail output the trace and snapshot
    // variables are not files of the run.
    const ProcessResult reference = run_mtsim(kGrowing, {{"MTSIM_SEED", "9"}}, dir.path());
    ASSERT_EQ(reference.status, 0);
    for (const auto& env : std::vector<std::map<std::string, std::string>>{
             {{"FORT55", "/dev/null"}, {"FORT50", "/dev/null"}},
             {{"FORT55", "/dev/null"}, {"FORT50", "/dev/null"}, {"MTSIM_TABLE", "/dev/null"}}}) {
        std::map<std::string, std::string> e = env;
        e["MTSIM_SEED"] = "9";
        const ProcessResult r = run_mtsim(kGrowing, e, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // Sending the other streams to the null device must not change a byte of the table on
        // standard output.
        EXPECT_EQ(r.out, reference.out);
    }
    std::vector<std::string> quiet = kGrowing;
    // The second argument switches detail output. At 0 the same path in both variables is
    // accepted, and the file is not even created.
    quiet[1] = "0";
    const ProcessResult r = run_mtsim(quiet, {{"MTSIM_SEED", "9"}, {"FORT55", fresh}, {"FORT50", fresh}}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(fresh));
}

// The first two paths cannot be opened, which ends the run with status 2 before the header.
// /dev/full opens normally and refuses each write, so that run gets as far as its header and ends
// with status 38.
TEST(OutputFiles, TableFileFailsLikeTheOtherStreams) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("a_directory").c_str(), 0755), 0);
    const struct {
        const char* what;
        std::string path;
        int status;
        const char* diagnostic;
        bool header_written;
    } cases[] = {
        {"cannot be created", dir.file("missing/table.csv"), 2, "MTSIM_TABLE", false},
        {"is a directory", dir.file("a_directory"), 2, "MTSIM_TABLE", false},
        {"refuses the write", "/dev/full", 38, "38: error during write, MTSIM_TABLE, file /dev/full", true},
    };
    for (const auto& c : cases) {
        const ProcessResult r = run_mtsim(kGrowing, {{"MTSIM_SEED", "9"}, {"MTSIM_TABLE", c.path}}, dir.path());
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.diagnostic), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.path), std::string::npos) << c.what << ": " << r.err;
        // Standard output holds the header and nothing more, so the failure comes before the first
        // table row is printed.
        EXPECT_EQ(r.out, c.header_written ? kHeader : "") << c.what;
        // No trace file means that the run stopped before its first trace record.
        EXPECT_FALSE(file_exists(dir.file("fort.55"))) << c.what << ": the run went on";
    }
}

TEST(OutputFiles, TableFileNamesTheRunOnOneLine) {
    // An argument is read up to its first blank, so anything may follow one;
    // the identity line quotes it and stays one line of ASCII.
    TempDir dir;
    // The fifth argument reads as 4 and the sixth as 10, while their full text goes into the
    // identity line.
    const std::vector<std::string> args = {"3", "0", "1", "5", "4 it's\nnew", "10 \xc2\xb5M"};
    const ProcessResult r = run_mtsim(args, {{"MTSIM_SEED", "77"}, {"MTSIM_TABLE", "t.csv"}}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The quoting follows the shell: an argument with blanks goes in single quotes, and a quote
    // inside it closes them, adds \' and opens them again. Bytes outside printable ASCII become \x
    // and two hex digits, so the line break turns into \x0a. Plain arguments such as 3 stay bare.
    EXPECT_EQ(table_file_mismatch(read_file(dir.file("t.csv")), r.out,
                                  mtsim_version() + " seed=77 args=3 0 1 5 '4 it'\\''s\\x0anew' '10 \\xc2\\xb5M'"),
              "");
}

TEST(OutputFiles, TableFileCountsEveryEventWhateverForcesTheRows) {
    // Rows forced by the event step, by the band or the time step alone
    // (event step 0 or negative), or on every event.
    for (const char* event_step : {"1000", "7", "1", "0", "-5"}) {
        std::vector<std::string> args = kGrowing;
        // Index 5 is the event step; the time step and the band after it keep their values, so
        // they can still bring rows.
        args[5] = event_step;
        TempDir dir;
        const ProcessResult r = run_mtsim(args, {{"MTSIM_SEED", "9"}, {"MTSIM_TABLE", "t.csv"}}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<TableFileRow> rows;
        std::string identity = mtsim_version() + " seed=9 args=";
        // None of these arguments needs quoting, so joining them with single blanks gives the
        // identity text.
        for (size_t k = 0; k < args.size(); ++k) identity += (k ? " " : "") + args[k];
        EXPECT_EQ(table_file_mismatch(read_file(dir.file("t.csv")), r.out, identity, &rows), "") << event_step;
        // The trace has one record per event, which makes it an independent count to hold the
        // table file's event numbers against.
        EXPECT_EQ(event_count_mismatch(rows, read_file(dir.file("fort.55"))), "") << "out_event_step " << event_step;
        // Keeps the checks above from passing on a nearly empty table. With a step of 1000 in a
        // run of 2000 events, forced rows alone would not reach this number.
        EXPECT_GT(rows.size(), 10u) << event_step;
    }
}

// A run whose standard output is a pipe nobody reads stops once the pipe is
// full, in the middle of its run, holding its files: the writer of the test.
class StalledRun {
public:
    StalledRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const TempDir& dir)
        : fifo_(dir.file("stdout.fifo")) {
        // The pipe must exist before the thread starts, since the run opens it by name as its
        // standard output.
        if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        // The thread starts in the constructor's body, not in the initializer list, because it
        // writes result_, which is declared after thread_ and would not be constructed yet. The
        // arguments are captured by value, as the caller's may be gone before the run ends.
        thread_ = std::thread([this, args, env, workdir = dir.path()] { result_ = run_mtsim(args, env, workdir, fifo_); });
        reader_ = ::open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the run to open it
    }
    // Reads the rest of standard output, so the run goes on to its end.
    ProcessResult finish() {
        char buf[65536];
        // Draining has to come before the join: the run is blocked on the full pipe and cannot end
        // until someone reads. A read of 0 bytes means that the writing end is closed; a negative
        // result is tried again.
        for (ssize_t n; reader_ >= 0 && (n = ::read(reader_, buf, sizeof buf)) != 0;) {
            if (n > 0) out_.append(buf, static_cast<size_t>(n));
        }
        if (reader_ >= 0) ::close(reader_);
        // With reader_ at -1 and the thread joined, a second call does nothing but return the same
        // result, which lets the destructor call finish() again.
        reader_ = -1;
        if (thread_.joinable()) thread_.join();
        // The output went through the pipe, so the text collected here replaces whatever run_mtsim
        // put there. result_ is touched only after the join, when the thread no longer writes it.
        result_.out = out_;
        return result_;
    }
    // A failed ASSERT leaves the test early; the run must still be drained and joined then,
    // because destroying a joinable std::thread terminates the program.
    ~StalledRun() { finish(); }

private:
    std::string fifo_;
    int reader_ = -1;
    std::thread thread_;
    ProcessResult result_;
    std::string out_;
};

// True once the file exists and holds at least one byte; it does not compare two sizes.
bool grows(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

TEST(OutputFiles, FileAnotherRunIsWritingIsRefusedAndKeptIntact) {
    // Slow kinetics: snapshots come after some 250 events, and a row per event
    // fills the pipe after some 800.
    const std::vector<std::string> args = {"8", "1", "1", "3000", "1e9", "1", "1e9", "5", "0",
                                           "0.02", "5", "0", "3", "-3", "-1", "-0.5", "-0.5", "0.05"};
    const std::map<std::string, std::string> env{{"MTSIM_SEED", "9"}, {"MTSIM_TABLE", "table.csv"}};
    const char* const kFiles[] = {"fort.55", "fort.50", "table.csv"};
    // The reference runs in its own directory, so its files are not the ones fought over below.
    TempDir ref_dir;
    const ProcessResult ref = run_mtsim(args, env, ref_dir.path());
    ASSERT_EQ(ref.status, 0) << ref.err;

    TempDir dir;
    StalledRun first(args, env, dir);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(120);
    // The second runs may start only when the first has written to all three files, since a file
    // counts as being written from its first record on.
    while (!(grows(dir.file("fort.55")) && grows(dir.file("fort.50")) && grows(dir.file("table.csv")))) {
        ASSERT_LT(Clock::now(), give_up) << "the first run never wrote all its files";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Without detail output the table file is the only one of the three that this run would write.
    std::vector<std::string> quiet = args;
    quiet[1] = "0";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* file;
        // Trace and snapshots are refused at their first record, after the header is out; the
        // table file is refused before it.
        bool header_written;
    } seconds[] = {
        {"trace", args, {{"MTSIM_SEED", "9"}, {"FORT50", "/dev/null"}}, "\"fort.55\"", true},
        {"snapshots", args, {{"MTSIM_SEED", "9"}, {"FORT55", "/dev/null"}}, "\"fort.50\"", true},
        {"table file", quiet, {{"MTSIM_SEED", "9"}, {"MTSIM_TABLE", "table.csv"}}, "\"table.csv\"", false},
    };
    for (const auto& c : seconds) {
        const ProcessResult r = run_mtsim(c.args, c.env, dir.path());
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.file), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("another run is writing it"), std::string::npos) << c.what << ": " << r.err;
        // rfind with position 0 looks only at the start of the text: it gives 0 if the output
        // begins with the header and npos if not.
        EXPECT_EQ(r.out.rfind(kHeader, 0), c.header_written ? 0u : std::string::npos) << c.what;
        EXPECT_EQ(r.out.find("// simulation"), std::string::npos) << c.what;
    }

    // Reading the pipe lets the first run go on from where it stalled. Its table and files must
    // equal the reference in full, which shows that none of the refused runs truncated or wrote to
    // them.
    const ProcessResult r = first.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == ref.out) << "the first run's table differs";
    for (const char* f : kFiles) {
        EXPECT_TRUE(read_file(dir.file(f)) == read_file(ref_dir.file(f))) << "the first run's " << f << " differs";
    }
    // Once it has ended its files are free again.
    const ProcessResult again = run_mtsim(args, env, dir.path());
    // The same directory and names are accepted now, so a finished run leaves nothing that blocks
    // the next one.
    EXPECT_EQ(again.status, 0) << again.err;
}

}  // namespace
}  // namespace mtsim::testing

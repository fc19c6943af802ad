// Faults from the operating system, injected into real runs: a file system
// that fills up in the middle of a run (a file-size limit on the process) and
// output files that cannot be created. Either way the run ends at once with
// one diagnostic line, and what it wrote before is exactly the start of what
// the same run writes when nothing fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "run_process.h"

namespace mtsim::testing {
namespace {

// A fixed seed makes two runs with the same arguments comparable byte for byte.
const std::map<std::string, std::string> kSeed{{"MTSIM_SEED", "9"}};

// The size limit holds for every file the process writes. With trace records of 179 bytes, the
// tenth would pass the table case's limit of 1709 bytes before twenty rows are out, so that case
// turns the detail output off. The argument is a copy and the shared list stays unchanged.
std::vector<std::string> without_detail(std::vector<std::string> args) {
    args[1] = std::string("0");
    return args;
}

// Grows fast: a trace record per event, a table row every few events.
const std::vector<std::string> kGrowing = {"8", "1", "1", "2000", "100000", "1000", "0.05", "3", "0",
                                           "4", "10", "0", "5", "-3", "-1", "0", "0", "0.3"};
// Several seconds per event: after time 100 nearly every event writes a snapshot.
const std::vector<std::string> kSlow = {"8", "1", "1", "200", "1e9", "1000", "1e9", "5", "0",
                                        "0.002", "5", "0", "3", "-3", "-1", "-0.5", "-0.5", "0.05"};

// The three streams have the same type, so a test case can pick one by a pointer to member.
struct Outputs {
    ProcessResult result;
    std::string table, trace, snapshots;
};

// Standard output goes to a file here, since a file-size limit has no effect on a pipe.
Outputs run_into(const TempDir& dir, const std::vector<std::string>& args, const ChildLimits& limits = {}) {
    Outputs o;
    o.result = run_mtsim(args, kSeed, dir.path(), dir.file("table"), limits);
    o.table = read_file(dir.file("table"));
    o.trace = read_file(dir.file("fort.55"));
    o.snapshots = read_file(dir.file("fort.50"));
    return o;
}

// Equal strings and an empty start also pass, so callers that need a run cut short compare the
// sizes as well.
bool starts_with(const std::string& whole, const std::string& start) {
    return whole.size() >= start.size() && whole.compare(0, start.size(), start) == 0;
}

TEST(InjectedFaults, FullFileSystemMidRunKeepsEveryByteWrittenBefore) {
    // Sizes in bytes of one whole record; a snapshot has 23 + 31 * 157 = 4890. The limits and the
    // kept lengths below are built from them, so a change of a record's format must be carried
    // over here. In the snapshot case the limit is 16313 and the kept length 16263, which ends
    // after ten 157-byte records of the fourth snapshot.
    constexpr long long kTrace = 179, kRow = 81, kSnapshot = 23 + 31 * 157;
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string Outputs::*stream;
        long long limit;
        long long kept;  // the whole records before the failing one
        const char* diagnostic;
    } cases[] = {
        {"trace, at a record boundary", kGrowing, &Outputs::trace, 300 * kTrace, 300 * kTrace,
         "error during write, unit 55, file fort.55"},
        // The part of the failing record that the system took is cut off again.
        {"trace, inside a record", kGrowing, &Outputs::trace, 300 * kTrace + 100, 300 * kTrace,
         "error during write, unit 55, file fort.55"},
        {"table, inside a row", without_detail(kGrowing), &Outputs::table, 49 + 20 * kRow + 40, 49 + 20 * kRow,
         "error during write, unit 6, file stdout"},
        {"snapshots, inside the fourth", kSlow, &Outputs::snapshots, 3 * kSnapshot + 23 + 10 * 157 + 50,
         3 * kSnapshot + 23 + 10 * 157, "error during write, unit 50, file fort.50"},
    };
    for (const auto& c : cases) {
        TempDir ref_dir, dir;
        const Outputs ref = run_into(ref_dir, c.args);
        ASSERT_EQ(ref.result.status, 0) << c.what;
        // A reference no longer than the limit would let the limited run finish without any fault.
        ASSERT_GT(static_cast<long long>((ref.*c.stream).size()), c.limit) << c.what << ": the limit is never reached";

        const Outputs got = run_into(dir, c.args, {.file_size = c.limit});
        EXPECT_EQ(got.result.status, 38) << c.what;
        EXPECT_EQ(std::count(got.result.err.begin(), got.result.err.end(), '\n'), 1) << c.what << ": " << got.result.err;
        EXPECT_NE(got.result.err.find("38"), std::string::npos) << c.what;
        EXPECT_NE(got.result.err.find(c.diagnostic), std::string::npos) << c.what << ": " << got.result.err;
        // Equality, not just a common start: a leftover piece of the failing record or a lost
        // whole record both fail.
        EXPECT_TRUE(got.*c.stream == (ref.*c.stream).substr(0, c.kept)) << c.what << ": the file is not the first "
                                                                         << c.kept << " bytes of the unfailed run's";
        for (std::string Outputs::*other : {&Outputs::table, &Outputs::trace, &Outputs::snapshots}) {
            if (other == c.stream) continue;
            const std::string &want = ref.*other, &have = got.*other;
            // The other streams must be strictly shorter than in the full run, which shows that
            // the process stopped instead of merely dropping the failed stream. A stream that is
            // empty in the reference must be empty here too.
            EXPECT_TRUE(starts_with(want, have) && (want.empty() || have.size() < want.size()))
                << c.what << ": another stream does not stop at the failure";
        }
    }
}

// A file that cannot be created ends the run with status 2, not the 38 of a failed write. Standard
// output may already have begun by then, so it is compared as a shorter start of the reference and
// not expected to be empty.
void expect_refused_at_creation(const ProcessResult& r, const std::string& unit, const std::string& path,
                                const std::string& reference_out, const std::string& what) {
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    EXPECT_NE(r.err.find(unit), std::string::npos) << what << ": " << r.err;
    EXPECT_NE(r.err.find("\"" + path + "\""), std::string::npos) << what << ": " << r.err;
    EXPECT_TRUE(starts_with(reference_out, r.out) && r.out.size() < reference_out.size())
        << what << ": standard output goes on past the failure:\n" << r.out;
}

TEST(InjectedFaults, OutputFileThatCannotBeCreatedIsNamedWithItsStream) {
    TempDir ref_dir;
    const Outputs growing = run_into(ref_dir, kGrowing), slow = run_into(ref_dir, kSlow);
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("a_directory").c_str(), 0755), 0);
    // The close succeeds only if the open did, so one check covers both.
    ASSERT_EQ(::close(::open(dir.file("a_file").c_str(), O_WRONLY | O_CREAT, 0644)), 0);
    const struct {
        const char* what;
        // References, not copies: the argument lists and the reference runs must outlive this
        // table.
        const std::vector<std::string>& args;
        const std::string& reference_out;
        const char* variable;
        std::string path;
        const char* unit;
    } cases[] = {
        {"trace path is a directory", kGrowing, growing.table, "FORT55", dir.file("a_directory"), "unit 55"},
        {"trace path runs through a file", kGrowing, growing.table, "FORT55", dir.file("a_file/trace"), "unit 55"},
        {"snapshot path is a directory", kSlow, slow.table, "FORT50", dir.file("a_directory"), "unit 50"},
    };
    for (const auto& c : cases) {
        TempDir work;
        // A fresh working directory for each case leaves the given path as the only obstacle.
        const ProcessResult r = run_mtsim(c.args, {{"MTSIM_SEED", "9"}, {c.variable, c.path}}, work.path());
        expect_refused_at_creation(r, c.unit, c.path, c.reference_out, c.what);
    }
}

TEST(InjectedFaults, UnwritablePlacesAreRefused) {
    // The effective user decides, since that is the one permission checks go by.
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: permission bits do not stop root from writing";
    TempDir ref_dir;
    const Outputs ref = run_into(ref_dir, kGrowing);
    TempDir dir;
    const std::string locked_dir = dir.file("locked"), locked_file = dir.file("locked_file");
    // Mode 0555 lets the directory be entered and listed, but no file can be created in it.
    ASSERT_EQ(::mkdir(locked_dir.c_str(), 0555), 0);
    // The mode given at creation binds later opens only, so this descriptor can still write the
    // content that the last check looks for.
    const int fd = ::open(locked_file.c_str(), O_WRONLY | O_CREAT, 0444);
    ASSERT_EQ(::write(fd, "kept\n", 5), 5);
    ::close(fd);

    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        std::string workdir, path;
    } cases[] = {
        {"trace in an unwritable directory", {{"MTSIM_SEED", "9"}, {"FORT55", locked_dir + "/trace"}}, dir.path(),
         locked_dir + "/trace"},
        {"trace over an unwritable file", {{"MTSIM_SEED", "9"}, {"FORT55", locked_file}}, dir.path(), locked_file},
        {"default trace name in an unwritable working directory", {{"MTSIM_SEED", "9"}}, locked_dir, "fort.55"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = run_mtsim(kGrowing, c.env, c.workdir);
        expect_refused_at_creation(r, "unit 55", c.path, ref.table, c.what);
    }
    // Opening for truncation would have emptied the file even if nothing was written afterwards.
    EXPECT_EQ(read_file(locked_file), "kept\n") << "the unwritable file was truncated";
}

}  // namespace
}  // namespace mtsim::testing

// Every reference case through the real binary, byte for byte: exit status,
// standard output, and the trace and snapshot files (present exactly when the
// reference has them); and again with the table file on, which changes none
// of them and holds the whole table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "record_check.h"
#include "run_process.h"

namespace mtsim::testing {
namespace {

// One line of cases.txt: the directory name of its reference files, the environment and the
// arguments of the run.
struct GoldenCase {
    std::string name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
};

// Strips blanks and line ends from both ends: " a b " has b = 1 and e = 3 and gives "a b". A text
// of blanks only must return early, since substr at npos throws.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// Each line has the form name | KEY=value ... | arguments. Lines with fewer than two bars are
// skipped, and a missing file gives an empty list rather than an error.
std::vector<GoldenCase> load_cases() {
    std::vector<GoldenCase> cases;
    std::ifstream in(std::string(MTSIM_GOLDEN_DIR) + "/cases.txt");
    for (std::string line; std::getline(in, line);) {
        // With no bar at all, a is npos and a + 1 wraps to 0, so the second search fails too and
        // the line is skipped.
        size_t a = line.find('|'), b = line.find('|', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        GoldenCase c;
        c.name = trim(line.substr(0, a));
        for (const std::string& kv : split_blanks(line.substr(a + 1, b - a - 1))) {
            // The split is at the first equals sign, so "A=b=c" sets A to "b=c".
            c.env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
        }
        c.args = split_blanks(line.substr(b + 1));
        cases.push_back(c);
    }
    return cases;
}

std::string command_of(const GoldenCase& c) { return shown_command(c.env, c.args); }

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

void expect_reference_outputs(const GoldenCase& c, const ProcessResult& r, const TempDir& dir,
                              const std::string& context) {
    const std::string ref = std::string(MTSIM_GOLDEN_DIR) + "/" + c.name + "/";
    EXPECT_EQ(std::to_string(r.status), trim(read_file(ref + "status"))) << context;
    // The reference holds no diagnostic text, so standard error is checked only for being empty on
    // success and not empty otherwise.
    if (r.status == 0) {
        EXPECT_EQ(r.err, "") << context;
    } else {
        EXPECT_NE(r.err, "") << context;
    }
    const std::string want_out = read_file(ref + "stdout");
    EXPECT_TRUE(r.out == want_out) << context << ", file stdout, " << first_difference(want_out, r.out);
    for (const char* f : {"fort.55", "fort.50"}) {
        const bool want = file_exists(ref + f), got = file_exists(dir.file(f));
        // A fatal failure here leaves only this helper; the calling test goes on with its own
        // checks.
        ASSERT_EQ(got, want) << context << ", file " << f << (want ? " missing" : " should not exist");
        if (!want) continue;
        const std::string w = read_file(ref + f), g = read_file(dir.file(f));
        EXPECT_TRUE(w == g) << context << ", file " << f << ", " << first_difference(w, g);
    }
}

TEST_P(GoldenTest, ReproducesReferenceByteForByte) {
    const GoldenCase& c = GetParam();
    TempDir dir;
    ProcessResult r = run_mtsim(c.args, c.env, dir.path());
    expect_reference_outputs(c, r, dir, "case " + c.name + ", reproduce with: " + command_of(c));
}

TEST_P(GoldenTest, TableFileChangesNoByteAndHoldsTheWholeTable) {
    // A copy, because the table path is added to its environment; command_of then shows that
    // setting too.
    GoldenCase c = GetParam();
    TempDir dir;
    c.env["MTSIM_TABLE"] = dir.file("table.csv");
    ProcessResult r = run_mtsim(c.args, c.env, dir.path());
    const std::string context = "case " + c.name + ", reproduce with: " + command_of(c);
    expect_reference_outputs(c, r, dir, context);
    if (r.status != 0) {
        EXPECT_FALSE(file_exists(dir.file("table.csv"))) << context << ": a refused run created the table file";
        return;
    }
    const std::string csv = read_file(dir.file("table.csv"));
    // The seed of a clock-seeded run is only known from the file itself.
    std::string seed = c.env.count("MTSIM_SEED") ? c.env.at("MTSIM_SEED") : "";
    if (seed.empty()) {
        // In "v seed=42 args=", at is 1 and end is 9, so the seed is the 2 characters from
        // position 7. The search for the end starts past the blank that opens the match.
        const size_t at = csv.find(" seed="), end = csv.find(' ', at + 1);
        ASSERT_NE(at, std::string::npos) << context;
        seed = csv.substr(at + 6, end - at - 6);
    }
    std::string identity = mtsim_version() + " seed=" + seed + " args=";
    for (size_t k = 0; k < c.args.size(); ++k) identity += (k ? " " : "") + c.args[k];
    std::vector<TableFileRow> rows;
    // This call also fills rows, which the event count check below compares with the trace.
    EXPECT_EQ(table_file_mismatch(csv, r.out, identity, &rows), "") << context;
    if (file_exists(dir.file("fort.55"))) {
        EXPECT_EQ(event_count_mismatch(rows, read_file(dir.file("fort.55"))), "") << context;
    }
}

// The case name becomes part of the test name, so names in cases.txt must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Reference, GoldenTest, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

// With an empty list no golden test would exist to fail, so the number of cases is checked on its
// own.
TEST(GoldenCases, AreAllThere) { EXPECT_GE(load_cases().size(), 26u) << "cases.txt not found or cut short"; }

}  // namespace
}  // namespace mtsim::testing

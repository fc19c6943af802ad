// The stops through the real binary: each ends the run with its one message
// as the table's last line.
#include <gtest/gtest.h>

#include "run_process.h"

namespace mtsim::testing {
namespace {

// Only text closed by a newline counts as a line: "a\nb" gives just "a", and empty text gives an
// empty vector.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t b = 0;
    for (size_t e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) lines.push_back(text.substr(b, e - b));
    return lines;
}

TEST(Stops, EachEndsTheRunWithItsMessage) {
    // The first argument counts the run-control values after it, so 8 is followed by eight and
    // then the model constants. The third of those values is the event limit.
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* last_line;
    } cases[] = {
        {"event limit 0", {"8", "0", "1", "0", "10", "1", "1", "1", "0", "4", "10", "0", "5"},
         " // simulation event limit reached"},
        {"event limit negative", {"3", "0", "1", "-5"}, " // simulation event limit reached"},
        {"no event in start mode 2", {"3", "0", "2", "10"}, " // simulation has no possible event"},
        {"too short", {"8", "0", "1", "200000", "100000", "1000", "5", "5", "1", "4", "10", "1", "8", "-2", "-1", "0", "0", "5"},
         " // simulation too short"},
        {"height limit", {"8", "0", "1", "5000000", "100000", "100000", "1", "50", "0", "5", "20", "6", "11.5", "-7", "-7", "0", "0", "0.1"},
         " // simulation height limit reached"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ProcessResult r = run_mtsim(c.args, {{"MTSIM_SEED", "5"}}, dir.path());
        EXPECT_EQ(r.status, 0) << c.what;
        std::vector<std::string> lines = lines_of(r.out);
        // front() and back() on an empty vector are undefined, so this must be fatal; it also ends
        // the test for the remaining cases.
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.front(), "    time       n_tub       n_GTP    temp_max    ") << c.what;
        EXPECT_EQ(lines.back(), c.last_line) << c.what;
        // Equal first and last positions mean a single occurrence. Both would also be npos with no
        // message at all, which the check of the last line rules out.
        EXPECT_EQ(r.out.find("// simulation"), r.out.rfind("// simulation")) << c.what << ": one stop message";
    }
}

TEST(Stops, RatesUsedUpStopAfterTheLastPossibleEvent) {
    TempDir dir;
    // The event limit of 100 lies well above the 13 possible events, so it cannot end the run
    // first.
    ProcessResult r = run_mtsim({"8", "0", "1", "100", "100", "1", "1", "1", "0", "0", "10", "0", "5", "-3", "-1", "0", "0", "1"},
                                {{"MTSIM_SEED", "5"}}, dir.path());
    std::vector<std::string> lines = lines_of(r.out);
    // Without c1 only the 13 hydrolyses at layer 4 can happen, each earning a row.
    ASSERT_EQ(lines.size(), 1u + 13u + 1u);
    EXPECT_EQ(lines.back(), " // simulation has no possible event");
    // Index 0 is the heading, so index 13 is the row of the thirteenth event. The slice skips the
    // 10 characters of time and takes two 12-wide columns, n_tub and n_GTP.
    EXPECT_EQ(lines[13].substr(10, 24), "          26          13");
}

}  // namespace
}  // namespace mtsim::testing

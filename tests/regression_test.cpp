// Long runs on paths the reference cases touch only briefly: a detailed run
// of 2e5 events (trace and snapshots), heavy seed regeneration, and 3e6
// events of the default parameters. The digests were taken from the first,
// unoptimised version of the simulator; every later version must reproduce
// its bytes exactly.
#include <gtest/gtest.h>

#include <cstdint>

#include "run_process.h"

namespace mtsim::testing {
namespace {

// FNV-1a, 64 bits: a digest to catch any changed byte, not a checksum of trust.
uint64_t fnv1a(const std::string& data) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : data) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

struct Digest {
    const char* file;
    uint64_t fnv;
    size_t size;
};

struct RegressionCase {
    const char* name;
    const char* seed;
    std::vector<std::string> args;
    std::vector<Digest> files;
};

const RegressionCase kCases[] = {
    {"long_detail", "5", {"8", "1", "1", "200000", "1e9", "1000000", "1", "50", "0", "5", "10", "8", "11.5", "-7", "-7", "0", "0", "0.4"},
     {{"stdout", 0x2212642debfabfdfull, 16203}, {"fort.55", 0xa567ae58a815572full, 35800000}, {"fort.50", 0xb8bf011c40056a4aull, 29340}}},
    {"regen_heavy", "6", {"8", "0", "1", "3000000", "1e9", "1000", "1", "5", "0", "4", "10", "1", "8", "-2", "-1", "0", "0", "5"},
     {{"stdout", 0x973ba0e82efd76ddull, 5335230}}},
    {"default_3M", "7", {"8", "0", "1", "3000000", "1e9", "1000000", "1", "50", "0", "5", "10", "8", "11.5", "-7", "-7", "0", "0", "0.4"},
     {{"stdout", 0xf9bf612da93b9d8cull, 378597}}},
};

TEST(Regression, LongRunsKeepEveryByte) {
    for (const RegressionCase& c : kCases) {
        TempDir dir;
        ProcessResult r = run_mtsim(c.args, {{"MTSIM_SEED", c.seed}}, dir.path(), dir.file("stdout"));
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        for (const Digest& d : c.files) {
            const std::string data = read_file(dir.file(d.file));
            EXPECT_EQ(data.size(), d.size) << c.name << ", " << d.file;
            EXPECT_EQ(fnv1a(data), d.fnv) << c.name << ", " << d.file;
        }
    }
}

}  // namespace
}  // namespace mtsim::testing

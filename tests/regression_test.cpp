// Long runs on paths the reference cases touch only briefly: a detailed run
// of 2e5 events (trace and snapshots), heavy seed regeneration, and 3e6
// events of the default parameters. The digests were taken from the first,
// unoptimised version of the simulator; every later version must reproduce
// its bytes exactly.
//
// Only digests are in the repository, so a run whose outputs match them is
// kept in the build tree (MTSIM_REGRESSION_DIR/reference): when a later build
// breaks a digest, the failure names the first line that differs from that
// verified copy. The failing outputs are kept beside it (.../failed).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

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

const std::string kKept = MTSIM_REGRESSION_DIR;

TEST(Regression, LongRunsKeepEveryByte) {
    for (const RegressionCase& c : kCases) {
        TempDir dir;
        const std::map<std::string, std::string> env = {{"MTSIM_SEED", c.seed}};
        ProcessResult r = run_mtsim(c.args, env, dir.path(), dir.file("stdout"));
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        for (const Digest& d : c.files) {
            const std::string data = read_file(dir.file(d.file));
            const std::string reference = kKept + "/reference/" + c.name + "/" + d.file;
            const std::string failed = kKept + "/failed/" + c.name + "/" + d.file;
            if (data.size() == d.size && fnv1a(data) == d.fnv) {
                if (!file_exists(reference) || std::filesystem::file_size(reference) != data.size()) {
                    write_file(reference, data);
                }
                std::filesystem::remove(failed);
                continue;
            }
            write_file(failed, data);
            std::string where = "no verified copy in " + kKept + "/reference yet: run this test once on a build that passes";
            if (file_exists(reference)) {
                const std::string kept = read_file(reference);
                where = kept == data ? "it equals the verified copy " + reference + ": was the digest edited?"
                                     : "against the verified copy " + reference + ": " + first_difference(kept, data);
            }
            ADD_FAILURE() << c.name << ", file " << d.file << ": " << data.size() << " bytes, digest 0x" << std::hex
                          << fnv1a(data) << "; expected " << std::dec << d.size << " bytes, digest 0x" << std::hex
                          << d.fnv << std::dec << "\n" << where << "\noutput kept in " << failed
                          << "\nreproduce with: " << shown_command(env, c.args);
        }
    }
}

}  // namespace
}  // namespace mtsim::testing

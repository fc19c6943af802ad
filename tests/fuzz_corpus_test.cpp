// The command-line fuzz corpus replayed through the real binary: every input
// that the reader refuses must end the process as main() promises, with the
// reader's own diagnostic as one line, then the usage line, status 2, nothing
// on standard output and no file created. Accepted inputs are not run here
// (their runs can be long); the fuzz target covers them in the library.
#include <gtest/gtest.h>

#include <filesystem>

#include "argument_vector.h"
#include "run/command_line.h"
#include "fault.h"
#include "run_process.h"

namespace mtsim::testing {
namespace {

// The reader's diagnostic for `args`, or empty when it accepts them.
std::string refusal(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"mtsim"};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    try {
        derive_run_parameters(read_command_line(static_cast<int>(argv.size()) - 1, argv.data()));
    } catch (const Fault& f) {
        return f.what();
    }
    return "";
}

TEST(FuzzCorpus, RefusedCommandLinesEndTheProcessBeforeAnyOutput) {
    int refused = 0;
    for (const auto& entry : std::filesystem::directory_iterator(MTSIM_FUZZ_CORPUS_DIR "/fuzz_command_line")) {
        const std::string bytes = read_file(entry.path());
        const std::vector<std::string> args =
            fuzzing::split_arguments(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        const std::string diagnostic = refusal(args);
        if (diagnostic.empty()) continue;
        ++refused;
        TempDir dir;
        const ProcessResult r = run_mtsim(args, {{"MTSIM_SEED", "1"}}, dir.path());
        const std::string name = entry.path().filename();
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, diagnostic + "\n" + kUsageLine + "\n") << name;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << name;
    }
    EXPECT_GE(refused, 8) << "corpus missing or without refused command lines";
}

}  // namespace
}  // namespace mtsim::testing

// Any argument vector through the command-line reader and the derivation of
// the run parameters. Either both succeed with finite, zero-filled blocks and
// a count in 0..100, or a Fault comes out that main() would report as one
// printable diagnostic line plus the usage line, with status 2.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "argument_vector.h"
#include "run/command_line.h"
#include "fault.h"

namespace {

void require(bool ok, const char* what, const char* detail = "") {
    if (ok) return;
    std::fprintf(stderr, "fuzz_command_line: %s %s\n", what, detail);
    std::abort();
}

void check_block(const double* block, int used) {
    for (int k = 1; k <= mtsim::kBlockSize; ++k) {
        require(std::isfinite(block[k]), "a block entry is not finite");
        require(k <= used || block[k] == 0.0, "an entry that no argument fills is not 0");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> args = mtsim::fuzzing::split_arguments(data, size);
    std::vector<const char*> argv{"mtsim"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;
    try {
        const mtsim::CommandLine cmd = mtsim::read_command_line(argc, argv.data());
        require(cmd.n_start >= 0 && cmd.n_start <= mtsim::kBlockSize, "count out of 0..100");
        check_block(cmd.startinput, cmd.n_start);
        check_block(cmd.cmdlninput, argc - 2 - cmd.n_start);  // arguments after N+1
        mtsim::derive_run_parameters(cmd);
    } catch (const mtsim::Fault& f) {
        const char* msg = f.what();
        require(f.status() == mtsim::kUsageStatus, "fault status is not 2:", msg);
        require(f.show_usage(), "a command-line fault without the usage line:", msg);
        require(std::strncmp(msg, "mtsim: ", 7) == 0, "diagnostic does not start with \"mtsim: \":", msg);
        const size_t len = std::strlen(msg);
        require(len < 512, "diagnostic longer than one readable line:", msg);
        for (size_t i = 0; i < len; ++i) {
            require(msg[i] >= 0x20 && msg[i] < 0x7f, "diagnostic holds a control or non-ASCII byte:", msg);
        }
    }
    return 0;
}

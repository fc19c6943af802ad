// Runs the real binary in a working directory, with a controlled environment
// and empty standard input, and collects what it wrote.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace mtsim::testing {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// What a run may be put through: a file-size limit (RLIMIT_FSIZE, SIGXFSZ
// ignored, so that a write past it fails with EFBIG, as on a full disk), and
// a SIGKILL that long after the start.
struct ChildLimits {
    long long file_size = -1;                  // bytes; negative: none
    std::chrono::microseconds kill_after{-1};  // negative: never
};

// Runs MTSIM_BINARY with `args` in `workdir`. FORT55, FORT50 and MTSIM_SEED are
// removed from the environment, then `env` is added. `stdout_path`, when set,
// receives standard output instead of a pipe.
ProcessResult run_mtsim(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::string& workdir, const std::string& stdout_path = "",
                        const ChildLimits& limits = {});

// A fresh empty directory, removed with its content when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// "mtsim 0.1.0": what `mtsim --version` answers, without its line end.
std::string mtsim_version();

std::string read_file(const std::string& path);
// Creates the directories on the way; throws std::runtime_error when it cannot write.
void write_file(const std::string& path, const std::string& data);
bool file_exists(const std::string& path);
std::vector<std::string> split_blanks(const std::string& text);

// The first line where `got` differs from `want`, both versions shown.
std::string first_difference(const std::string& want, const std::string& got);
// A run as a shell command line: "MTSIM_SEED=5 mtsim 8 0 1 ...".
std::string shown_command(const std::map<std::string, std::string>& env, const std::vector<std::string>& args);

}  // namespace mtsim::testing

// The status line: drawn only when standard error is a terminal, never a byte
// different on standard output, and at the stop replaced by the seed that
// repeats the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "run_process.h"

namespace mtsim::testing {
namespace {

const std::vector<std::string> kArgs = {"8", "0", "1", "3000000", "1e9", "1000000", "1", "50", "0",
                                        "5", "10", "8", "11.5", "-7", "-7", "0", "0", "0.4"};

struct TerminalRun {
    std::string terminal;  // what reached standard error, a terminal
    int status = -1;
};

// Standard error (and input) on a pseudo-terminal, standard output to a file;
// `seed` nullptr for a clock-seeded run.
TerminalRun run_on_terminal(const std::string& stdout_path, const char* progress_env,
                            const std::vector<std::string>& args = kArgs, const char* seed = "7") {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        const int fd = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        unsetenv("MTSIM_SEED");
        if (seed != nullptr) setenv("MTSIM_SEED", seed, 1);
        unsetenv("MTSIM_PROGRESS");
        if (progress_env != nullptr) setenv("MTSIM_PROGRESS", progress_env, 1);
        std::vector<char*> argv{const_cast<char*>(MTSIM_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    TerminalRun run;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            run.terminal.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed the terminal
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ::close(master);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

TEST(Progress, StatusLineOnATerminalLeavesStandardOutputUnchanged) {
    TempDir dir;
    const ProcessResult batch = run_mtsim(kArgs, {{"MTSIM_SEED", "7"}}, dir.path());
    ASSERT_EQ(batch.status, 0);
    EXPECT_EQ(batch.err, "");  // not a terminal: nothing

    const TerminalRun shown = run_on_terminal(dir.file("out"), nullptr);
    EXPECT_EQ(shown.status, 0);
    EXPECT_TRUE(read_file(dir.file("out")) == batch.out);
    EXPECT_NE(shown.terminal.find("\rmtsim seed 7  events "), std::string::npos) << shown.terminal;
    EXPECT_NE(shown.terminal.find("/3000000 ("), std::string::npos);
    EXPECT_NE(shown.terminal.find("M events/s  left "), std::string::npos);
    // At the stop the line gives way to the seed (the terminal ends lines in \r\n).
    const std::string seed_line = "\r\x1b[Kmtsim: seed 7 (MTSIM_SEED=7 repeats this run)\r\n";
    ASSERT_GE(shown.terminal.size(), seed_line.size());
    EXPECT_EQ(shown.terminal.substr(shown.terminal.size() - seed_line.size()), seed_line);

    const TerminalRun quiet = run_on_terminal(dir.file("out0"), "0");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.terminal, "");
    EXPECT_TRUE(read_file(dir.file("out0")) == batch.out);
}

TEST(Progress, ClockSeededRunLeavesTheSeedThatRepeatsIt) {
    TempDir dir;
    const TerminalRun run = run_on_terminal(dir.file("out"), nullptr, kArgs, nullptr);
    ASSERT_EQ(run.status, 0);
    const size_t at = run.terminal.rfind("mtsim: seed ");
    ASSERT_NE(at, std::string::npos) << run.terminal;
    const std::string seed = run.terminal.substr(at + 12, run.terminal.find(' ', at + 12) - at - 12);
    ASSERT_FALSE(seed.empty() || seed.find_first_not_of("0123456789") != std::string::npos) << run.terminal;
    EXPECT_EQ(run.terminal.substr(at), "mtsim: seed " + seed + " (MTSIM_SEED=" + seed + " repeats this run)\r\n");
    const ProcessResult again = run_mtsim(kArgs, {{"MTSIM_SEED", seed}}, dir.path());
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(again.out == read_file(dir.file("out"))) << "MTSIM_SEED=" << seed << " does not repeat the run";
}

TEST(Progress, TurnedOffByAnyUsualNo) {
    // A short run: on, it leaves at least the seed line.
    const std::vector<std::string> args = {"8", "0", "1", "20000", "1e9", "1000000", "1", "50", "0",
                                           "5", "10", "8", "11.5", "-7", "-7", "0", "0", "0.4"};
    TempDir dir;
    for (const char* off : {"0", "no", "NO", "off", "Off", "false", "FALSE"}) {
        EXPECT_EQ(run_on_terminal(dir.file("out"), off, args).terminal, "") << "MTSIM_PROGRESS=" << off;
    }
    for (const char* on : {"1", "yes", ""}) {
        EXPECT_NE(run_on_terminal(dir.file("out"), on, args).terminal.find("mtsim: seed 7"), std::string::npos)
            << "MTSIM_PROGRESS=" << on;
    }
}

TEST(Progress, TimeLeftHeedsTheTimeLimit) {
    // The event limit is far off (minutes at any speed); the time limit of
    // 2000 s is reached in under three million events, seconds of wall time.
    const std::vector<std::string> args = {"8", "0", "1", "2000000000", "2000", "1000000", "1", "50", "0",
                                           "5", "10", "8", "11.5", "-7", "-7", "0", "0", "0.4"};
    TempDir dir;
    const TerminalRun run = run_on_terminal(dir.file("out"), nullptr, args);
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(read_file(dir.file("out")).find("time limit reached"), std::string::npos);
    // Under a minute ("17s"), where the event limit alone would give minutes or hours.
    int shown = 0;
    for (size_t at = 0; (at = run.terminal.find("left ", at)) != std::string::npos; ++shown) {
        at += 5;
        const std::string left = run.terminal.substr(at, run.terminal.find('\x1b', at) - at);
        const size_t digits = left.find_first_not_of("0123456789");
        EXPECT_TRUE(digits > 0 && digits <= 2 && left.substr(digits) == "s") << "left " << left;
    }
    EXPECT_GT(shown, 0) << run.terminal;
}

}  // namespace
}  // namespace mtsim::testing

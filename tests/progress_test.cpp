// The status line: drawn only when standard error is a terminal, and never a
// byte different on standard output.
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

// Standard error (and input) on a pseudo-terminal, standard output to a file.
TerminalRun run_on_terminal(const std::string& stdout_path, const char* progress_env) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        const int fd = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        setenv("MTSIM_SEED", "7", 1);
        unsetenv("MTSIM_PROGRESS");
        if (progress_env != nullptr) setenv("MTSIM_PROGRESS", progress_env, 1);
        std::vector<char*> argv{const_cast<char*>(MTSIM_BINARY)};
        for (const auto& a : kArgs) argv.push_back(const_cast<char*>(a.c_str()));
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
    // Erased at the stop.
    ASSERT_GE(shown.terminal.size(), 4u);
    EXPECT_EQ(shown.terminal.substr(shown.terminal.size() - 4), "\r\x1b[K");

    const TerminalRun quiet = run_on_terminal(dir.file("out0"), "0");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.terminal, "");
    EXPECT_TRUE(read_file(dir.file("out0")) == batch.out);
}

}  // namespace
}  // namespace mtsim::testing

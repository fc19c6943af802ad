/*
 * Starts the simulator as a child process, collects its output through pipes and turns its end
 * into a single status number; the rest are small helpers for files, text and failure messages. A
 * run prepares its arguments and environment, forks, redirects the child's streams, and then reads
 * both pipes until they close before it reaps the child. TempDir supplies the working directory
 * and removes it afterwards.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace mtsim::testing {

ProcessResult run_mtsim(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::string& workdir, const std::string& stdout_path, const ChildLimits& limits) {
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        std::string key = kv.substr(0, kv.find('='));
        // Names given in `env` are skipped here too, so the child does not get the same variable
        // twice.
        if (key == "FORT55" || key == "FORT50" || key == "MTSIM_SEED" || env.count(key)) continue;
        envs.push_back(kv);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);

    // argv and envp hold bare pointers into args and envs, so neither may change before execve.
    // They are built before the fork because allocating in the child could block on a lock that
    // another thread held.
    std::vector<char*> argv{const_cast<char*>(MTSIM_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // Close-on-exec, so that a run started from another thread meanwhile holds none of them.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        // The directory changes first, so a relative stdout_path is resolved inside workdir.
        if (chdir(workdir.c_str()) != 0) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        if (stdout_path.empty()) {
            // The copy made by dup2 does not carry close-on-exec, so descriptors 0, 1 and 2
            // survive execve while the pipe ends themselves close.
            dup2(out_pipe[1], 1);
        } else {
            int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // _exit skips the exit handlers and buffered output inherited from the parent. The
            // codes tell the steps apart: 125 for the limit, 126 for the output file, 127 for the
            // directory or the exec.
            if (fd < 0) _exit(126);
            dup2(fd, 1);
        }
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (limits.file_size >= 0) {
            // An ignored signal stays ignored across execve, so this setting reaches the
            // simulator.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(limits.file_size), static_cast<rlim_t>(limits.file_size)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the reads below would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult r;
    // Both pipes are watched at once: draining one first could hang when the child blocks on the
    // other, full one.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    char buf[65536];
    using Clock = std::chrono::steady_clock;
    // The default of -1 microsecond gives a deadline already past, so this flag has to guard its
    // use. Zero kills at once.
    const bool timed_kill = limits.kill_after.count() >= 0;
    const Clock::time_point kill_at = Clock::now() + limits.kill_after;
    bool killed = false;
    while (open_fds > 0) {
        timespec wait{};
        if (timed_kill && !killed) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(kill_at - Clock::now());
            if (left.count() <= 0) {
                // The child is not reaped until after the loop, so pid still belongs to it even if
                // it has already ended. What the pipes hold is still read after the kill.
                kill(pid, SIGKILL);
                killed = true;
                continue;
            }
            // ppoll wants seconds and nanoseconds apart: 2.5 s left becomes 2 and 500000000.
            wait.tv_sec = left.count() / 1000000000;
            wait.tv_nsec = left.count() % 1000000000;
        }
        // An interrupted wait is simply retried, with the time left worked out again. On a timeout
        // no revents are set and the next pass does the kill.
        if (ppoll(fds, 2, timed_kill && !killed ? &wait : nullptr, nullptr) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, not just POLLIN, because a closed pipe may report only a
            // hang-up.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A child ended by SIGKILL, signal 9, gives 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mtsim-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the template has to be a writable string.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Gives the owner back access that a test may have taken from the directory, without which its
    // content could not be removed. The error code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string mtsim_version() {
    // The binary runs once, at the first call; later calls return the kept text.
    static const std::string version = [] {
        TempDir dir;
        std::string out = run_mtsim({"--version"}, {}, dir.path()).out;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }();
    return version;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened reads as an empty string, with no error raised.
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    // Flushing here brings out a failed write while it can still be reported; the destructor would
    // hide it.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> split_blanks(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string first_difference(const std::string& want, const std::string& got) {
    std::istringstream w(want), g(got);
    std::string lw, lg;
    for (int n = 1;; ++n) {
        // Both lines are read on every pass, so the two texts stay in step even when one ends
        // first.
        bool hw = static_cast<bool>(std::getline(w, lw)), hg = static_cast<bool>(std::getline(g, lg));
        // getline drops the line end, so "a" and "a\n" match line by line. Equal texts land here
        // as well, so callers compare first.
        if (!hw && !hg) return "files differ only in the final line end";
        if (!hw || !hg || lw != lg) {
            return "line " + std::to_string(n) + "\n  expected: " + (hw ? "\"" + lw + "\"" : "<end of file>") +
                   "\n  actual:   " + (hg ? "\"" + lg + "\"" : "<end of file>");
        }
    }
}

std::string shown_command(const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
    std::string cmd;
    for (const auto& [k, v] : env) cmd += k + "=" + v + " ";
    cmd += "mtsim";
    for (const auto& a : args) cmd += " " + a;
    return cmd;
}

}  // namespace mtsim::testing

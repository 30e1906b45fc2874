/*
 * Starts a program with posix_spawnp, talks to it line by line over pipes and makes sure it is
 * ended and reaped. A pid or descriptor of -1 means there is nothing to release, and each path
 * that gives one up resets it, so stop() may be called repeatedly. Output is gathered in a buffer
 * that outlives single reads, because one read may bring half a line or several.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tavrik::test {

Result<ChildProcess> ChildProcess::start(const Options& options) {
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends from leaking into the child; the copies made by dup2 below
    // lose that flag and stay open there.
    if (options.pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(errno_error("pipe", errno));
    if (options.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno_error("pipe", errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipe_stdin) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    if (options.pipe_stdout) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    if (options.pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.pass_fd, 3);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Applied after our own environment, so a given value replaces an inherited one of the same
    // name.
    for (const auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers are taken only once env_strings is complete, since its growth could move the
    // strings and leave them dangling.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    ChildProcess child;
    const int rc = ::posix_spawnp(&child.pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child holds its own copies. If ours of its output end stayed open, read_line would never
    // see the end of the output.
    if (options.pipe_stdin) ::close(in_pipe[0]);
    if (options.pipe_stdout) ::close(out_pipe[1]);
    if (rc != 0) {
        if (options.pipe_stdin) ::close(in_pipe[1]);
        if (options.pipe_stdout) ::close(out_pipe[0]);
        // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling
        // some other process.
        child.pid_ = -1;
        // posix_spawnp returns its error number, so rc is reported and not errno.
        return fail(errno_error("cannot start " + options.argv[0], rc));
    }
    child.stdin_ = options.pipe_stdin ? in_pipe[1] : -1;
    child.stdout_ = options.pipe_stdout ? out_pipe[0] : -1;
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    *this = std::move(other);
}

// Ends the child held so far before taking over the other, which is left with nothing to stop. The
// move constructor relies on this too, starting from the -1 defaults.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = std::exchange(other.pid_, -1);
        stdin_ = std::exchange(other.stdin_, -1);
        stdout_ = std::exchange(other.stdout_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped now and its pid may be reused, so stop() must not signal it.
        pid_ = -1;
        return false;
    }
    return true;
}

bool ChildProcess::write_line(const std::string& line) {
    if (stdin_ < 0) return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    // A pipe may take only part of the text, so the rest is offered again.
    while (done < text.size()) {
        const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    if (stdout_ < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looks in the buffer before reading: after "a\nb\n" arrives in one chunk, the second call
        // returns "b" without touching the pipe. An unfinished line stays buffered across a
        // timeout.
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{stdout_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline decides.
        if (::poll(&fd, 1, int(left.count())) <= 0) continue;
        char chunk[512];
        const ssize_t n = ::read(stdout_, chunk, sizeof(chunk));
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, std::size_t(n));
    }
}

void ChildProcess::close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
}

void ChildProcess::stop() {
    close_stdin();
    if (stdout_ >= 0) ::close(stdout_);
    stdout_ = -1;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Allows about 2 s, 200 checks 10 ms apart, before SIGKILL, which cannot be ignored.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace tavrik::test

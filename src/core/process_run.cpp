// run(): one child fed and read through poll until it ends or its time runs out.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "core/log.h"
#include "core/process.h"
#include "core/process_spawn.h"

namespace tavrik::process {

using detail::Fd;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;
// After the child has ended, a grandchild may still hold its outputs open: read
// what comes for this long, then stop.
constexpr auto kDrainAfterExit = std::chrono::seconds(1);
// Without a pidfd the child's end is noticed by polling at this period.
constexpr auto kExitPollPeriod = std::chrono::milliseconds(10);
// How often a cancel flag is read.
constexpr auto kCancelPollPeriod = std::chrono::milliseconds(20);

// SIGPIPE blocked in this thread while it lives; see process.h.
class SigpipeBlocked final {
public:
    SigpipeBlocked() {
        sigset_t set;
        ::sigemptyset(&set);
        ::sigaddset(&set, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SigpipeBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

    // Takes back the SIGPIPE that a write to a closed pipe left pending on this thread.
    static void take_pending() {
        sigset_t set;
        ::sigemptyset(&set);
        ::sigaddset(&set, SIGPIPE);
        const timespec none{0, 0};
        while (::sigtimedwait(&set, nullptr, &none) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t old_;
};

// Kills and reaps the child unless the run reaped it (also when an exception leaves).
struct ReapGuard {
    pid_t pid;
    bool reaped = false;
    ~ReapGuard() {
        if (!reaped) detail::kill_and_reap(pid);
    }
};

void set_nonblocking(const Fd& fd) {
    if (fd.valid()) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

struct Capture {
    Fd fd;
    std::string* text = nullptr;
    bool* capped = nullptr;
};

// Reads what the pipe holds into the text up to the cap; closes it at its end.
void read_available(Capture& capture, std::size_t cap, char* buffer) {
    for (int round = 0; round < 4 && capture.fd.valid(); ++round) {
        const ssize_t n = ::read(capture.fd.get(), buffer, kChunk);
        if (n > 0) {
            const std::size_t room = cap - std::min(cap, capture.text->size());
            const std::size_t keep = std::min(room, static_cast<std::size_t>(n));
            capture.text->append(buffer, keep);
            if (keep < static_cast<std::size_t>(n)) *capture.capped = true;
        } else if (n == 0) {
            capture.fd.reset();
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            return;
        } else {
            capture.fd.reset();
        }
    }
}

// Writes what the pipe takes; closes it when all is written or writing failed.
void write_available(Fd& fd, const std::string& input, std::size_t& offset, std::optional<Error>& error) {
    while (offset < input.size()) {
        const ssize_t n = ::write(fd.get(), input.data() + offset, std::min(kChunk, input.size() - offset));
        if (n >= 0) {
            offset += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return;
        const int code = errno;
        if (code == EPIPE) SigpipeBlocked::take_pending();
        error = errno_error("cannot write the child's input", code);
        break;
    }
    fd.reset();
}

// A descriptor that becomes readable when the child ends; -1 where the kernel has none.
// (Called through syscall: Debian 12's <sys/pidfd.h> lacks C linkage for C++.)
int pidfd_of(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int poll_timeout(Clock::time_point now, std::optional<Clock::time_point> until) {
    if (!until) return -1;
    if (*until <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*until - now).count());
}

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

Result<RunResult> run(const Command& command, const RunOptions& options) {
    RunResult result;
    Fd child_in;
    Fd input;
    if (options.input) {
        auto pipe = detail::make_pipe();
        if (!pipe) return fail(pipe.error());
        child_in = std::move(pipe->read);
        input = std::move(pipe->write);
    } else {
        auto null = detail::open_null_input();
        if (!null) return fail(null.error());
        child_in = std::move(*null);
    }
    Capture out{{}, &result.out, &result.out_capped};
    Capture err{{}, &result.err, &result.err_capped};
    Fd child_out;
    Fd child_err;
    for (auto [output, capture, child_end] :
         {std::tuple{&options.out, &out, &child_out}, std::tuple{&options.err, &err, &child_err}}) {
        if (output->kind == Output::Kind::Capture) {
            auto pipe = detail::make_pipe();
            if (!pipe) return fail(pipe.error());
            capture->fd = std::move(pipe->read);
            *child_end = std::move(pipe->write);
        } else {
            auto opened = detail::open_output(*output);
            if (!opened) return fail(opened.error());
            *child_end = std::move(*opened);
        }
    }

    const SigpipeBlocked sigpipe_blocked;
    auto pid = detail::spawn(command, {child_in.get(), child_out.get(), child_err.get()},
                             detail::Grouping::OwnGroup);
    child_in.reset();
    child_out.reset();
    child_err.reset();
    if (!pid) return fail(pid.error());
    ReapGuard guard{*pid};
    log::debug("tavrik::process", "child started", {{"program", command.program.string()}, {"pid", std::to_string(*pid)}});

    for (const Fd* fd : {&input, &out.fd, &err.fd}) set_nonblocking(*fd);
    const Fd exit_fd(pidfd_of(*pid));
    const auto buffer = std::make_unique<char[]>(kChunk);
    std::size_t written = 0;
    if (options.input && options.input->empty()) input.reset();

    const auto started = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (options.time_limit) deadline = started + *options.time_limit;
    std::optional<Clock::time_point> drain_end;  // set once the child has ended

    for (;;) {
        if (drain_end && !out.fd.valid() && !err.fd.valid()) break;
        const auto now = Clock::now();
        if (!drain_end && deadline && now >= *deadline) {
            result.timed_out = true;
            result.status = detail::kill_and_reap(*pid);
            guard.reaped = true;
            log::debug("tavrik::process", "child killed at its time limit", {{"pid", std::to_string(*pid)}});
            break;
        }
        if (drain_end && now >= *drain_end) break;
        const bool over_cap = options.kill_past_cap && (result.out_capped || result.err_capped);
        const bool cancelled = options.cancel != nullptr && options.cancel->load();
        if (!drain_end && (over_cap || cancelled)) {
            result.killed_past_cap = over_cap;
            result.cancelled = !over_cap;
            result.status = detail::kill_and_reap(*pid);
            guard.reaped = true;
            log::debug("tavrik::process", over_cap ? "child killed past its output cap" : "child killed on cancel",
                       {{"pid", std::to_string(*pid)}});
            break;
        }

        pollfd fds[4];
        nfds_t count = 0;
        int in_at = -1, out_at = -1, err_at = -1, exit_at = -1;
        if (input.valid()) in_at = static_cast<int>(count), fds[count++] = {input.get(), POLLOUT, 0};
        if (out.fd.valid()) out_at = static_cast<int>(count), fds[count++] = {out.fd.get(), POLLIN, 0};
        if (err.fd.valid()) err_at = static_cast<int>(count), fds[count++] = {err.fd.get(), POLLIN, 0};
        if (!drain_end && exit_fd.valid()) exit_at = static_cast<int>(count), fds[count++] = {exit_fd.get(), POLLIN, 0};

        std::optional<Clock::time_point> wake = drain_end ? drain_end : deadline;
        if (!drain_end && !exit_fd.valid()) wake = earlier(wake, now + kExitPollPeriod);
        if (!drain_end && options.cancel != nullptr) wake = earlier(wake, now + kCancelPollPeriod);
        const int ready = ::poll(fds, count, poll_timeout(now, wake));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error("waiting for the child's outputs failed", errno));
        }

        if (in_at >= 0 && fds[in_at].revents != 0) write_available(input, *options.input, written, result.input_error);
        if (out_at >= 0 && fds[out_at].revents != 0) read_available(out, options.output_cap, buffer.get());
        if (err_at >= 0 && fds[err_at].revents != 0) read_available(err, options.output_cap, buffer.get());

        if (!drain_end && (exit_at >= 0 ? fds[exit_at].revents != 0 : true)) {
            int wait_status = 0;
            const pid_t done = ::waitpid(*pid, &wait_status, WNOHANG);
            if (done < 0 && errno != EINTR) {
                const int code = errno;
                guard.reaped = code == ECHILD;  // someone else reaped it: its pid is no longer ours to kill
                return fail(errno_error("waiting for the child failed", code));
            }
            if (done == *pid) {
                guard.reaped = true;
                result.status = detail::status_from_wait(wait_status);
                drain_end = Clock::now() + kDrainAfterExit;
                if (input.valid()) {
                    // It ended without taking all of its input.
                    result.input_error = errno_error("cannot write the child's input", EPIPE);
                    input.reset();
                }
            }
        }
    }
    return result;
}

}  // namespace tavrik::process

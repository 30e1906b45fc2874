/*
 * Starts children through detail::spawn and tracks who has to reap them. A Child owns its pid
 * until a status is stored; from then on the stored status answers and the pid is neither waited
 * for nor signalled, since the system may have reused it. start_detached() returns a bare pid
 * instead and leaves the reaping to a background thread.
 */
#include "core/process.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/process_spawn.h"

namespace tavrik::process {

using detail::Fd;

std::string ExitStatus::text() const {
    if (signal) {
        // The name comes without its prefix, "KILL" for 9, and is null for a number the C library
        // doesn't know.
        const char* name = ::sigabbrev_np(*signal);
        std::string text = "killed by signal " + std::to_string(*signal);
        if (name != nullptr) text += std::string(" (SIG") + name + ")";
        return text;
    }
    return "exit code " + std::to_string(code.value_or(-1));
}

Result<Child> Child::start(const Command& command, const StartOptions& options) {
    if (options.out.kind == Output::Kind::Capture || options.err.kind == Output::Kind::Capture) {
        return fail("a started child cannot capture its outputs; use run()");
    }
    auto in = detail::open_null_input();
    if (!in) return fail(in.error());
    auto out = detail::open_output(options.out);
    if (!out) return fail(out.error());
    auto err = detail::open_output(options.err);
    if (!err) return fail(err.error());
    // The child leads its own group, which lets kill() reach its descendants there through the
    // negative pid.
    auto pid = detail::spawn(command, {in->get(), out->get(), err->get()}, detail::Grouping::OwnGroup);
    if (!pid) return fail(pid.error());
    log::debug("tavrik::process", "child started",
               {{"program", command.program.string()}, {"pid", std::to_string(*pid)}});
    return Child(*pid);
}

// The source is left with pid -1, so its destructor has nothing to kill.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped first, or its pid would be lost. The
        // self-check above keeps a self-move from killing it.
        end_now();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    end_now();
}

void Child::end_now() noexcept {
    if (pid_ > 0 && !status_) status_ = detail::kill_and_reap(pid_);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    // An object without a child gives nullopt, the same answer as for one still running.
    if (status_ || pid_ <= 0) return status_;
    int wait_status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid_, &wait_status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return fail(errno_error("waiting for the child failed", errno));
    if (done == 0) return std::optional<ExitStatus>();
    // Kept because a child can be reaped only once; later calls answer from here.
    status_ = detail::status_from_wait(wait_status);
    return status_;
}

Result<ExitStatus> Child::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return fail("no child to wait for");
    auto status = detail::reap(pid_);
    if (!status) return fail(status.error());
    status_ = *status;
    return *status_;
}

// Only sends the signal: the status stays unset until try_wait(), wait() or the destructor reaps
// the child.
Result<> Child::kill() {
    if (status_ || pid_ <= 0) return {};
    // The leader is not reaped yet, so its pid still names its group.
    if (::kill(-pid_, SIGKILL) != 0 && ::kill(pid_, SIGKILL) != 0) {
        return fail(errno_error("cannot kill the child", errno));
    }
    return {};
}

Result<pid_t> start_detached(const Command& command, const std::filesystem::path& log_file) {
    auto out = detail::open_output(Output::append_to(log_file));
    if (!out) return fail(out.error());
    return start_detached(command, out->get());
}

Result<pid_t> start_detached(const Command& command, int output_fd) {
    auto in = detail::open_null_input();
    if (!in) return fail(in.error());
    // A copy above 2, so that placing it on 1 and 2 in the child is always a real dup2.
    const detail::Fd out(::fcntl(output_fd, F_DUPFD_CLOEXEC, 3));
    if (!out.valid()) return fail(errno_error("cannot use the output file", errno));
    auto pid = detail::spawn(command, {in->get(), out.get(), out.get()}, detail::Grouping::OwnSession);
    if (!pid) return fail(pid.error());
    log::debug("tavrik::process", "detached child started",
               {{"program", command.program.string()}, {"pid", std::to_string(*pid)}});
    // Without a reaper the child would stay a zombie from its end until ours.
    try {
        // The pid is captured by value, as the thread outlives this call.
        std::thread([child = *pid] { (void)detail::reap(child); }).detach();
    } catch (const std::system_error& e) {
        // The child is already running, so this is only a warning and the caller still gets the
        // pid.
        log::warn("tavrik::process", "cannot start the reaper of a detached child",
                  {{"pid", std::to_string(*pid)}, {"error", e.what()}});
    }
    return *pid;
}

}  // namespace tavrik::process

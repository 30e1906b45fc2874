#pragma once

#include <sys/types.h>

#include <atomic>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

// Child processes. A program is started by path with an argument vector through
// posix_spawn, never through a shell, in a process group of its own, with nothing
// inherited beyond descriptors 0-2, every signal at its default action and an empty
// signal mask.
//
// SIGPIPE: writing to a child's closed input raises SIGPIPE in the writing thread.
// The process-wide disposition is left alone (it would also be inherited by every
// child); instead the thread that feeds a child blocks SIGPIPE for the run and takes
// a pending one back with sigtimedwait after EPIPE, so our process is never killed
// by it and other threads see no change.
//
// Zombies: run() and Child reap their child before they return or are destroyed;
// start_detached() hands its child to a reaper thread. The process group is killed
// only while its leader is not yet reaped, so the group id cannot have been reused.
namespace tavrik::process {

// A change to the child's environment: `name` set to `value`, or removed without one.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
};

struct Command {
    // A path (a relative one is taken against our working folder), or a bare name
    // that is looked up in the absolute folders of our PATH (empty and relative
    // entries are skipped).
    std::filesystem::path program;
    // The arguments after argv[0], which is `program` as given.
    std::vector<std::string> args;
    // The child's working folder; empty: ours.
    std::filesystem::path working_dir;
    // Applied in order over a copy of our environment.
    std::vector<EnvChange> env;
};

// Where the child's standard output or standard error goes.
struct Output {
    enum class Kind { Capture, Inherit, Discard, AppendToFile };
    Kind kind = Kind::Capture;
    std::filesystem::path file;  // AppendToFile: created when missing, never truncated

    static Output capture() { return {Kind::Capture, {}}; }
    static Output inherit() { return {Kind::Inherit, {}}; }
    static Output discard() { return {Kind::Discard, {}}; }
    static Output append_to(std::filesystem::path file) { return {Kind::AppendToFile, std::move(file)}; }
};

inline constexpr std::size_t kDefaultOutputCap = 1u << 20;

struct RunOptions {
    // Written to the child's standard input while its outputs are read, then the
    // input is closed; nullopt: standard input is /dev/null.
    std::optional<std::string> input;
    Output out = Output::capture();
    Output err = Output::capture();
    // Bytes kept of each captured output. Past the cap the output is still read (and
    // dropped), so the child never blocks on a full pipe; the time limit bounds a
    // child that floods without end.
    std::size_t output_cap = kDefaultOutputCap;
    // After this the child's whole process group gets SIGKILL and is reaped.
    std::optional<std::chrono::milliseconds> time_limit;
    // Past output_cap on either captured output the group is killed and reaped too,
    // instead of the output being read and dropped.
    bool kill_past_cap = false;
    // Read every few tens of milliseconds while the child runs; once it holds true the
    // group is killed and reaped (for ending work that nobody waits for any more).
    const std::atomic<bool>* cancel = nullptr;
};

// How a child ended: exactly one of the two is set.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    bool success() const { return code == 0; }
    // "exit code 3" or "killed by signal 9 (SIGKILL)".
    std::string text() const;
    bool operator==(const ExitStatus&) const = default;
};

struct RunResult {
    ExitStatus status;
    std::string out;
    std::string err;
    bool out_capped = false;  // more than output_cap bytes came on standard output
    bool err_capped = false;
    bool timed_out = false;  // the time limit passed and the group was killed
    bool killed_past_cap = false;  // kill_past_cap: an output passed the cap and the group was killed
    bool cancelled = false;        // the cancel flag was set and the group was killed
    // Writing the input failed, for example because the child closed its input
    // before reading all of it; the run itself went on.
    std::optional<Error> input_error;
};

// Starts the program, feeds its input, collects its outputs and reaps it. Fails only
// when the program cannot be started (or, rarely, when waiting for it fails; the
// child is killed and reaped then): "program not found: <path>", "program is not
// executable: <path>", "working folder not found: <path>", "cannot start program:
// <path>" with the system's error as cause, or a refused argument or environment
// change. Callers put their own message in front with context().
Result<RunResult> run(const Command& command, const RunOptions& options = {});

// A started child that the caller polls and ends; its standard input is /dev/null.
struct StartOptions {
    Output out = Output::inherit();  // Capture is refused: nothing would read it
    Output err = Output::inherit();
};

class Child final {
public:
    static Result<Child> start(const Command& command, const StartOptions& options = {});

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child still running is killed with its group and reaped.
    ~Child();

    pid_t pid() const { return pid_; }
    // The status once the child has ended (it is reaped then); nullopt while it runs.
    Result<std::optional<ExitStatus>> try_wait();
    // Waits for the child to end.
    Result<ExitStatus> wait();
    // Sends SIGKILL to the child's process group; nothing once it has been reaped.
    Result<> kill();

private:
    explicit Child(pid_t pid) : pid_(pid) {}
    void end_now() noexcept;

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

// Starts a program that is not waited for: its own session, standard input
// /dev/null, standard output and standard error appended to `log_file` (created
// when missing). A detached reaper thread collects its status when it ends, so no
// zombie is left while we run; when we end first it passes to init.
Result<pid_t> start_detached(const Command& command, const std::filesystem::path& log_file);
// The same with standard output and standard error on `output_fd`, which stays ours.
Result<pid_t> start_detached(const Command& command, int output_fd);

}  // namespace tavrik::process

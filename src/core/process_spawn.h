#pragma once

#include <sys/types.h>

#include <utility>

#include "core/error.h"
#include "core/files.h"
#include "core/process.h"

// What run(), Child and start_detached() share: descriptors, the spawn itself and
// the reaping.
namespace tavrik::process::detail {

// A descriptor closed when it goes.
using Fd = files::Descriptor;

// A pipe with both ends close-on-exec and above descriptor 2.
struct Pipe {
    Fd read;
    Fd write;
};
Result<Pipe> make_pipe();

// The descriptor given to the child as its standard stream: /dev/null for Discard,
// the appended file for AppendToFile, none (ours stays) for Inherit. Not for Capture.
Result<Fd> open_output(const Output& output);
Result<Fd> open_null_input();

// The descriptors the child gets as 0, 1 and 2 (-1: ours is inherited).
struct ChildStdio {
    int in = -1;
    int out = -1;
    int err = -1;
};

enum class Grouping { OwnGroup, OwnSession };

// Checks the program and the working folder, builds the environment and spawns.
Result<pid_t> spawn(const Command& command, const ChildStdio& stdio, Grouping grouping);

ExitStatus status_from_wait(int wait_status);
// Waits for the child (retrying interrupted waits).
Result<ExitStatus> reap(pid_t pid);
// Kills the group of an unreaped child and reaps it; never fails.
ExitStatus kill_and_reap(pid_t pid) noexcept;

}  // namespace tavrik::process::detail

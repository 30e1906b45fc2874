#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace tavrik::test {

// A child started without a shell, with optional pipes on its standard input and
// output, stopped (SIGTERM, then SIGKILL) and reaped when released.
class ChildProcess final {
public:
    struct Options {
        std::vector<std::string> argv;
        std::map<std::string, std::string> env;  // added to or replacing ours
        bool pipe_stdin = false;
        bool pipe_stdout = false;
        int pass_fd = -1;  // given to the child as descriptor 3
    };
    static Result<ChildProcess> start(const Options& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    bool running();
    // Writes a line to the child's standard input.
    bool write_line(const std::string& line);
    // Reads one line from its standard output; nullopt on timeout or end.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    void close_stdin();
    void stop();

private:
    ChildProcess() = default;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
};

}  // namespace tavrik::test

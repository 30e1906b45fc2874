#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace tavrik::test {

// Runs `step` on a thread of its own and tells whether it waited on one of `pipes` (named
// pipes put where a file belongs). Returns "" when the step returned within 30 s; otherwise
// each pipe gets a reader that stays (and is drained) and a writer that comes and goes at
// once, so a step blocked opening, reading or writing one goes on and ends, and the result
// says that `what` hung.
inline std::string hangs(const std::function<void()>& step, const std::vector<std::filesystem::path>& pipes,
                         const std::string& what) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return "";
    std::vector<int> readers;
    for (const auto& pipe : pipes) {
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader < 0) continue;
        readers.push_back(reader);
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    char buffer[4096];
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        for (const int reader : readers) {
            while (::read(reader, buffer, sizeof buffer) > 0) {
            }
        }
    }
    for (const int reader : readers) ::close(reader);
    return what + " waited more than 30 s on a pipe";
}

}  // namespace tavrik::test

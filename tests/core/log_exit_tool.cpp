// Logs from where a program may still log while it ends: a detached thread that keeps
// writing while main() returns and the process exits, and an exit handler registered
// before the logger was installed, which runs after the static objects of the program
// are destroyed.
//
//   tavrik_log_exit_tool
//
// Writes "from a detached thread" lines, then "from an exit handler", on standard output.
// The thread's lines are bounded whatever the scheduler does, so that a reader that keeps a
// capped part of the output always gets its end: at most kBeforeExit lines until the exit
// begins (it then waits for it), and kDuringExit more from there, the first of them before
// the rest of the exit runs.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/log.h"

namespace {

constexpr int kBeforeExit = 1000;
constexpr int kDuringExit = 5000;

std::atomic<bool> thread_logged{false};
std::atomic<bool> exiting{false};
std::atomic<bool> logged_while_exiting{false};

}  // namespace

int main() {
    // Registered first, run last: after the static objects made since are gone.
    std::atexit([] { tavrik::log::info("tavrik::test", "from an exit handler"); });
    if (!tavrik::log::install()) return 2;
    std::thread([] {
        for (int i = 0; i < kBeforeExit && !exiting; ++i) {
            tavrik::log::info("tavrik::test", "from a detached thread");
            thread_logged = true;
        }
        while (!exiting) std::this_thread::yield();
        for (int i = 0; i < kDuringExit; ++i) {
            tavrik::log::info("tavrik::test", "from a detached thread");
            logged_while_exiting = true;
        }
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // until the process ends
    }).detach();
    while (!thread_logged) std::this_thread::yield();
    // Registered last, run first: the thread writes on while the rest of the exit runs.
    std::atexit([] {
        exiting = true;
        while (!logged_while_exiting) std::this_thread::yield();
    });
    return 0;
}

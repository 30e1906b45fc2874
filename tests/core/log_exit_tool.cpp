// Logs from where a program may still log while it ends: a detached thread that keeps
// writing while main() returns and the process exits, and an exit handler registered
// before the logger was installed, which runs after the static objects of the program
// are destroyed.
//
//   tavrik_log_exit_tool
//
// Writes "from a detached thread" lines, then "from an exit handler", on standard output.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/log.h"

namespace {

std::atomic<bool> thread_logged{false};

}  // namespace

int main() {
    std::atexit([] { tavrik::log::info("tavrik::test", "from an exit handler"); });
    if (!tavrik::log::install()) return 2;
    std::thread([] {
        for (;;) {
            tavrik::log::info("tavrik::test", "from a detached thread");
            thread_logged = true;
        }
    }).detach();
    while (!thread_logged) std::this_thread::yield();
    return 0;
}

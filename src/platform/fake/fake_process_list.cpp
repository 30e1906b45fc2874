/*
 * Hands out a copy of a stored process list, or a stored error while one is set; one mutex guards
 * both and the read counter.
 */
#include "platform/fake/fake_process_list.h"

namespace tavrik::platform::fake {

void FakeProcessList::set(std::vector<ProcessInfo> processes) {
    std::lock_guard lock(mutex_);
    processes_ = std::move(processes);
}

void FakeProcessList::set_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

Result<std::vector<ProcessInfo>> FakeProcessList::processes() {
    std::lock_guard lock(mutex_);
    // Counted before the error check, so failed reads count too.
    ++reads_;
    if (error_) return fail(*error_);
    return processes_;
}

int FakeProcessList::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace tavrik::platform::fake

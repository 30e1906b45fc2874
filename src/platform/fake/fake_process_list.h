#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/process_list.h"

// A process list set by tests; safe to read from background jobs while a test changes it.
namespace tavrik::platform::fake {

class FakeProcessList final : public ProcessList {
public:
    void set(std::vector<ProcessInfo> processes);
    // The next lists fail with this error (nothing: they work again).
    void set_error(std::optional<std::string> error);
    Result<std::vector<ProcessInfo>> processes() override;
    // How many lists were taken.
    int reads() const;

private:
    mutable std::mutex mutex_;
    std::vector<ProcessInfo> processes_;
    std::optional<std::string> error_;
    int reads_ = 0;
};

}  // namespace tavrik::platform::fake

#pragma once

#include <filesystem>

#include "platform/process_list.h"

// The process list from /proc (any Linux system, not only under X11).
namespace tavrik::platform::x11 {

class ProcProcessList final : public ProcessList {
public:
    explicit ProcProcessList(std::filesystem::path proc_root = "/proc") : root_(std::move(proc_root)) {}
    Result<std::vector<ProcessInfo>> processes() override;

private:
    std::filesystem::path root_;
};

}  // namespace tavrik::platform::x11

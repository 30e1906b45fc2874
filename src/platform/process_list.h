#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

// The processes running on the machine, as the settings sync's game-running guard reads them.
namespace tavrik::platform {

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::string name;                  // the kernel's short name of the process (comm)
    std::string executable;            // path of its executable; empty when it cannot be read
    std::vector<std::string> command;  // its command line; empty when it cannot be read

    bool operator==(const ProcessInfo&) const = default;
};

class ProcessList {
public:
    virtual ~ProcessList() = default;
    // Every running process; an error when the list cannot be taken at all. Processes that end
    // while the list is read are left out. Safe to call from any thread.
    virtual Result<std::vector<ProcessInfo>> processes() = 0;
};

}  // namespace tavrik::platform

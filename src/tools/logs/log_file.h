#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"

// Reading one chat-log file safely: only a regular file (a link is not followed, and a
// FIFO or device is refused at once instead of blocking the poll), and never more than
// the limit plus one byte.
namespace tavrik::tools::logs {

struct LogFileBytes {
    std::string bytes;       // at most the limit
    bool too_large = false;  // more than the limit was there to read
};

// Opens with O_NOFOLLOW | O_NONBLOCK, checks the open descriptor is a regular file, and
// reads at most `limit` + 1 bytes. Fails with the system's error (or "not a regular file").
Result<LogFileBytes> read_log_file(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace tavrik::tools::logs

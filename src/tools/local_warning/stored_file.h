#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

// Reading the local warning's two settings files, and keeping a broken one aside
// before the defaults replace it at the next save.
namespace tavrik::tools::local_warning {

inline constexpr std::string_view kLogTarget = "tavrik::tools::local_warning";

struct StoredText {
    enum class State { Missing, Unreadable, Read };
    State state = State::Missing;
    std::string bytes;
};

// The whole file (at most 16 MiB), read through the symbolic links a user may keep at its
// place; Missing when it does not exist (a link to nothing included), Unreadable when it
// exists but cannot be read (left as it is).
StoredText read_stored_file(const std::filesystem::path& path);

// How many copies set aside within one second get a name; past that the file stays.
inline constexpr int kMaxAsideCopies = 100;

// Renames a file that does not parse to "<name>.bad-<UTC yyyyMMdd-HHmmss>" (with "-2",
// "-3", … added when a copy set aside earlier holds that name; never over a file) and
// logs a warning naming both paths; gives the new path (nothing when the rename failed,
// which is logged too). Behind symbolic links the file they end at is renamed, in its own
// folder, and the links stay.
std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& path, std::string_view reason,
                                                const Clock& clock = system_clock());

}  // namespace tavrik::tools::local_warning

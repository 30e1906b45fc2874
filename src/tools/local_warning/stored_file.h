#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"

// Reading the local warning's two settings files, and setting a damaged one aside before the
// defaults replace it at the next save.
namespace tavrik::tools::local_warning {

inline constexpr std::string_view kLogTarget = "tavrik::tools::local_warning";

// The whole file, read through the symbolic links a user may keep at its place; nothing when
// it is missing (a link to nothing included) or cannot be read. A file that cannot be read
// stays as it is (saves refuse it while it cannot be read); the failure is logged and, when
// `unreadable` is given, put there as `message` over its cause.
std::optional<std::string> read_stored_file(const std::filesystem::path& path, std::string_view message,
                                            std::optional<Error>* unreadable);

// Sets a file that was read whole but does not parse aside (files::set_aside_settings_file())
// and logs a warning naming both paths; a failure is logged too, and the file stays.
void keep_aside(const std::filesystem::path& path, std::string_view reason, const Clock& clock = system_clock());

}  // namespace tavrik::tools::local_warning

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/settings_file.h"

// Reading the local warning's two settings files. Reading changes no file: where the start did
// not load one, the first save reads it again (settings_file::save()).
namespace tavrik::tools::local_warning {

inline constexpr std::string_view kLogTarget = "tavrik::tools::local_warning";

// The whole file, read through the symbolic links a user may keep at its place; nothing when
// it is missing (a link to nothing included) or cannot be read. A file that cannot be read
// stays as it is (saves refuse it while it cannot be read); the failure is logged and, when
// `unreadable` is given, put there as `message` over its cause. `state` (when given) gets
// Unreadable for such a file, else Loaded: its caller makes that Damaged when the text does
// not parse.
std::optional<std::string> read_stored_file(const std::filesystem::path& path, std::string_view message,
                                            std::optional<Error>* unreadable, settings_file::FileState* state);

}  // namespace tavrik::tools::local_warning

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "tools/profiles/file_system.h"

// The safe way into the game's settings tree: the root must be a real folder, and every path
// the store touches must lie below it with no symbolic link on the way.
namespace tavrik::tools::profiles {

// The canonical path of the settings root, which must be a folder and not a link.
Result<fs::path> open_settings_root(FileSystem& fs, const fs::path& path);

// The metadata of the entry `path` names (the root's own when it is the root), after proving
// that the path lies below the canonical root, component by component, with no link on the way.
Result<FileStat> inspect_under_root(FileSystem& fs, const fs::path& root, const fs::path& path);

// A component that may be walked: anything but empty, ".", "..", or the root.
bool is_plain_name(const fs::path& component);

// Whether `path` begins with `prefix`, compared component by component (no normalisation).
bool path_starts_with(const fs::path& path, const fs::path& prefix);

// Two paths are equal component by component (a trailing separator makes no difference).
bool same_path(const fs::path& a, const fs::path& b);

// The path as the system takes it: refused when it holds a NUL byte.
Result<std::string> to_wide_path(std::string_view text);

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

}  // namespace tavrik::tools::profiles

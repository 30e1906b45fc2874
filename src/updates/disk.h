#pragma once

#include <filesystem>
#include <system_error>

#include "core/error.h"

// The file-system steps the updater builds on, each returning the system's error.
namespace tavrik::updates::disk {

namespace fs = std::filesystem;

Error system_error(const std::error_code& ec);

// Absolute, with links resolved; a missing path is an error.
Result<fs::path> canonical(const fs::path& path);

// Whether something (of any kind, a dangling link included) is at `path`.
bool exists(const fs::path& path);
// Whether `path` is a regular file, not followed when it is a link.
bool is_regular_file(const fs::path& path);
// Whether `path` is a folder, not followed when it is a link.
bool is_directory(const fs::path& path);

// Flushes a file or folder to the device.
Result<> fsync_path(const fs::path& path);
// Flushes every folder below and including `root` (files are flushed where written).
Result<> fsync_folders(const fs::path& root);

// Removes a file or a folder with everything in it; links are removed, never followed.
Result<> remove_tree(const fs::path& path);

}  // namespace tavrik::updates::disk

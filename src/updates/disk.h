#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "core/error.h"

// The file-system steps the updater builds on, each returning the system's error.
namespace tavrik::updates::disk {

namespace fs = std::filesystem;

Error system_error(const std::error_code& ec);

// A failed step of an installation as the user reads it: the step in Chinese with the system's
// failure as a short Chinese phrase ("无法将解压文件写入磁盘: 磁盘读写错误"). The system's own
// text goes to the log (install.log for the helper) with the step.
Error step_error(std::string step, int code);
// The short Chinese phrase for an errno value.
std::string os_error_text(int code);

// Absolute, with links resolved; a missing path is an error.
Result<fs::path> canonical(const fs::path& path);

// Whether something (of any kind, a dangling link included) is at `path`.
bool exists(const fs::path& path);
// Whether `path` is a regular file, not followed when it is a link.
bool is_regular_file(const fs::path& path);
// Whether `path` is a folder, not followed when it is a link.
bool is_directory(const fs::path& path);

// Flushes a file or folder to the device; a failure is `step` with the system's failure.
Result<> fsync_path(const fs::path& path, const char* step = "无法将文件夹写入磁盘");
// Flushes every folder below and including `root` (files are flushed where written).
Result<> fsync_folders(const fs::path& root, const char* step = "无法将文件夹写入磁盘");

// Removes a file or a folder with everything in it; links are removed, never followed.
Result<> remove_tree(const fs::path& path);

}  // namespace tavrik::updates::disk

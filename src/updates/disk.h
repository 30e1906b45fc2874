#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.h"

// The file-system steps the updater builds on, each returning the system's error.
namespace tavrik::updates::disk {

namespace fs = std::filesystem;

// A failed step of an installation as the user reads it: the step in Chinese with the system's
// failure as a short Chinese phrase ("无法将解压文件写入磁盘: 磁盘读写错误"). The system's own
// text goes to the log (install.log for the helper) with the step.
Error step_error(std::string step, int code);
// The short Chinese phrase for an errno value.
std::string os_error_text(int code);

// A failed step as the user reads it, whatever its cause: the step, then the cause's own
// Chinese messages, and the phrase of the common cause once, at the end (chinese_text()).
// A cause without a Chinese message gives "step：phrase" as its message. The cause's
// English stays in the chain, for the log.
Error step_failed(std::string_view step, const Error& cause);

// Absolute, with links resolved; a missing path is an error.
Result<fs::path> canonical(const fs::path& path);
// The same for a place that may be empty: a missing last component is kept as it is
// (a folder that a move left missing still names its place; a link to it, its target's).
Result<fs::path> canonical_place(const fs::path& path);

// What is at a path, the path itself looked at (a link is not followed).
enum class Kind {
    Absent,   // nothing is there
    File,     // a regular file
    Folder,   // a folder
    Link,     // a symbolic link
    Special,  // a pipe, socket or device
};
// Every question of the updater about what is at a path goes through here. Absent only when
// the system says that nothing is there (ENOENT, or a part of the path that is no folder);
// every other failure is an error: it could not tell, and the caller must not take it for
// "nothing there" (nor for "something there").
Result<Kind> look(const fs::path& path);

// Flushes a file or folder to the device; a failure is `step` with the system's failure.
Result<> fsync_path(const fs::path& path, const char* step = "无法将文件夹写入磁盘");
// Flushes every folder below and including `root` (files are flushed where written).
Result<> fsync_folders(const fs::path& root, const char* step = "无法将文件夹写入磁盘");

// Removes a file or a folder with everything in it; links are removed, never followed.
Result<> remove_tree(const fs::path& path);

}  // namespace tavrik::updates::disk

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "updates/settings.h"

// The update helper's side of the program: its locks, the start of the helper at quit,
// helper mode, the start-up test for a running installation, the health-run confirmation
// and the error record.
namespace tavrik::updates {

// `tools-updates` in the data directory.
std::filesystem::path updates_dir();

// Opens a lock file of `tools-updates` ("update.lock", "install.lock", "spawn.lock"),
// creating the folder and the file when missing.
Result<files::FileLock> open_lock_file(std::string_view name);

// True when another process holds `install.lock` (an installation is running), false
// when the shared test lock was granted (and released at once), or an error.
Result<bool> install_in_progress();

// In a health run the data directory is tools-updates/pending/probe of the old
// installation: writes "ready" into the file "ready" there. Else "启动检查目录无效".
Result<> confirm_update_startup();

// Reads and removes `last-error.txt`, so a record is shown at most once. No record when
// missing; "无法读取更新错误记录" with the cause when it cannot be read (the file stays);
// when it cannot be removed, the text is dropped and "无法删除更新错误记录" with the cause is
// the error (also logged).
Result<std::optional<std::string>> read_last_update_error();

// Writes the error's full text to `last-error.txt` (a failure is logged and ignored).
void record_update_error(const Error& error);

// At quit: when a package waits in `pending` (or a kept one in `previous`), copies the
// program to `tools-updates/update-helper` and starts it detached to install the package.
// Success also when nothing waits or another process is starting or running a helper.
Result<> spawn_update_helper(const UpdateSettings& settings);

// Set in the environment of the program that a start put in its place after finishing an
// installation, so that one starts normally (and removes it).
inline constexpr const char* kFinishedBeforeStart = "TAVRIK_UPDATE_FINISHED_BEFORE_START";

// At a normal start, before any window: when an installation was left unfinished (a helper
// was killed between the swap and its outcome, so the new version may be installed and not
// yet checked), finishes it here, under the helper's locks (waited for at most
// `lock_wait`), with the output going to install.log. Returns the program now installed,
// which the start then runs in its own place; none when nothing was unfinished. A failure
// to finish is recorded in last-error.txt, which the installed program shows when it starts.
Result<std::optional<std::filesystem::path>> finish_installation_before_start(const UpdateSettings& settings);

enum class HelperOutcome { NotHelper, Handled };

// Helper mode, decided by the first argument after the program name being exactly
// "--update-helper"; then exactly two more arguments (install folder, process id)
// must follow, else "更新辅助进程参数无效". Installs the staged package under
// `update.lock` and `install.lock`; a failed installation is logged and recorded in
// `last-error.txt`, and is no error of the helper.
Result<HelperOutcome> run_update_helper(const std::vector<std::string>& args, const UpdateSettings& settings);

}  // namespace tavrik::updates

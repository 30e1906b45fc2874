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

// A file of `tools-updates` as texts users read name it: its whole path, so that they know
// which data folder it is in.
std::string updates_file(std::string_view name);

// Opens a lock file of `tools-updates` ("update.lock", "install.lock", "spawn.lock"),
// creating the folder and the file when missing.
Result<files::FileLock> open_lock_file(std::string_view name);

// True when another process holds the lock file `name` of tools-updates, false when a shared
// test lock was granted (and released at once), or an error.
Result<bool> held_by_another(std::string_view name);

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

// What the next start shows of a failed installation: the Chinese messages and the phrase of
// their cause; the library's English is in install.log only (logged beside it).
std::string recorded_text(const Error& error);
// Logs a failed installation and records it in `last-error.txt` for the next start, after
// `notice` (a line about the installation that users read as well) when there is one. Only a
// failure to record it is an error.
Result<> record_failed_installation(const Error& error, const std::optional<std::string>& notice);
// After a successful installation: removes `last-error.txt` (and puts `notice`, when there is
// one, in `last-notice.txt`), then the package in `pending`.
Result<> clear_installed_package(const std::optional<std::string>& notice);
// After an unfinished installation of `install` was finished with its new version: removes
// `last-error.txt` (and puts `notice`, when there is one, in `last-notice.txt`), and the
// package folders that are spent: without a manifest (a removal cut short), or of the version
// `install` now holds, or whose manifest fails its verification. Another version's package stays.
Result<> clear_spent_packages(const std::filesystem::path& install, const std::optional<std::string>& notice,
                              const UpdateSettings& settings);
// Removes a package folder (`pending` or `previous`), its manifest first.
Result<> remove_package(const std::filesystem::path& package);

// Writes a line about an installation that users read though nothing failed (a damaged record
// settled) to `last-notice.txt`, for the next start.
Result<> record_update_notice(const std::string& text);
// Reads and removes `last-notice.txt` as read_last_update_error() does `last-error.txt`
// ("无法读取更新提示记录", "无法删除更新提示记录").
Result<std::optional<std::string>> read_last_update_notice();

// At quit: when a package waits in `pending` (or a kept one in `previous`), or the helper has
// other work (an unfinished installation of this program's folder, the remains of a package or
// of an installation to remove), copies the program to `tools-updates/update-helper` and starts
// it detached. Success also when nothing waits or another process is starting or running a
// helper.
Result<> spawn_update_helper(const UpdateSettings& settings);

// At a start, once no helper runs and none is being started: removes the helper's copy of the
// program (tools-updates/update-helper), which only the helper needs. What fails is logged.
void remove_helper_copy();

enum class HelperOutcome { NotHelper, Handled };

// Helper mode, decided by the first argument after the program name being exactly
// "--update-helper"; then exactly two more arguments (install folder, process id)
// must follow, else "更新辅助进程参数无效". Installs the staged package under
// `update.lock` and `install.lock`, after finishing an installation a killed run left
// unfinished (a damaged record of one is decided from the folders). A failed installation
// is logged and recorded in `last-error.txt`, and is no error of the helper; what stops the
// helper before that (a lock, the process id) is recorded there too, and is its error. A
// failure to clear the package after a successful installation is its error alone (the next
// helper clears it). An unforeseen failure (an exception) is recorded too, and is its error.
Result<HelperOutcome> run_update_helper(const std::vector<std::string>& args, const UpdateSettings& settings);

}  // namespace tavrik::updates

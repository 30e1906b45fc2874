/*
 * Runs the copy and the undo of profile settings, both behind the same check that the game is
 * closed. The check comes first, so a refused job has not touched a file. Errors from the lower
 * layers are turned into a result value with ok unset and the error's message as its text, so the
 * page can show either outcome in the same way.
 */
#include "tools/profile_groups/sync_jobs.h"

#include "gamesettings/profile_groups.h"
#include "tools/clients/windows.h"
#include "tools/profiles/backups.h"
#include "tools/profiles/copy.h"

namespace tavrik::tools::profile_groups {

// Tries the three sources in turn, as one match is enough. The empty checks matter most for the
// command line, where front() on an empty list would be undefined.
bool is_game_process(const platform::ProcessInfo& process) {
    if (clients::is_eve_executable(process.name)) return true;
    if (!process.executable.empty() && clients::is_eve_executable(process.executable)) return true;
    return !process.command.empty() && clients::is_eve_executable(process.command.front());
}

Result<> ensure_game_closed(platform::ProcessList& processes) {
    auto list = processes.processes();
    // An empty list counts as a failed check, not as proof that the game is closed: a working list
    // would hold at least this program.
    if (!list || list->empty()) return fail(std::string(kCannotCheckProcesses));
    for (const auto& process : *list) {
        if (is_game_process(process)) return fail(std::string(kGameRunning));
    }
    return {};
}

CopyJobResult copy_selected_categories(profiles::FileSystem& files, platform::ProcessList& processes,
                                       const fs::path& root, const std::string& source,
                                       const std::vector<std::string>& targets, const std::vector<std::string>& keys) {
    if (auto closed = ensure_game_closed(processes); !closed) return {false, closed.error().message(), {}};
    const auto categories = gamesettings::sync_categories_from_keys(keys);
    auto copied = profiles::copy_profile(files, root, source, targets, categories);
    if (!copied) return {false, copied.error().message(), {}};
    // The counts are read before the backups are moved into the result below.
    std::string text = "已同步 " + std::to_string(copied->copied) + " 个配置文件，创建 " +
                       std::to_string(copied->backups.size()) + " 份备份。重启 EVE 后生效。";
    return {true, std::move(text), std::move(copied->backups)};
}

// Restores one target at a time, without rolling back. With three targets and a failure at the
// second, the result has ok unset, the second target's error and restored at 1.
UndoJobResult undo_last_copy(profiles::FileSystem& files, platform::ProcessList& processes, const fs::path& root,
                             const std::vector<UndoTarget>& targets) {
    if (auto closed = ensure_game_closed(processes); !closed) return {false, closed.error().message(), 0};
    std::size_t restored = 0;
    for (const auto& target : targets) {
        auto done = profiles::restore_backup(files, root, target.key, target.backup);
        if (!done) return {false, done.error().message(), restored};
        ++restored;
    }
    return {true, "已撤销并恢复 " + std::to_string(restored) + " 个目标配置文件", restored};
}

}  // namespace tavrik::tools::profile_groups

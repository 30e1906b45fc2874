#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/process_list.h"
#include "tools/profiles/file_system.h"

// The background jobs of the settings-sync page: copying the chosen setting groups to the
// chosen characters and undoing the last copy, each behind the game-running guard. They run off
// the UI thread on copies of their inputs and hand back one value for the page to show.
namespace tavrik::tools::profile_groups {

namespace fs = std::filesystem;

inline constexpr std::string_view kGameRunning = "请完全关闭 EVE 客户端后再复制或恢复配置，避免游戏覆盖文件";
inline constexpr std::string_view kCannotCheckProcesses = "无法检查游戏进程，已取消配置写入";

// A process is the game when its short name, its executable or the first element of its
// command line names the game's executable.
bool is_game_process(const platform::ProcessInfo& process);

// Fails while the game runs, and when the process list cannot be taken or is empty.
Result<> ensure_game_closed(platform::ProcessList& processes);

struct CopyJobResult {
    bool ok = false;
    std::string text;               // the success text or the error's own message
    std::vector<fs::path> backups;  // one per target, in target order (on success)
};

// The guard, then the copy of the categories the keys name (in the categories' own order).
CopyJobResult copy_selected_categories(profiles::FileSystem& files, platform::ProcessList& processes,
                                       const fs::path& root, const std::string& source,
                                       const std::vector<std::string>& targets, const std::vector<std::string>& keys);

// One target of the copy to undo and the backup that copy made of it.
struct UndoTarget {
    std::string key;
    fs::path backup;

    bool operator==(const UndoTarget&) const = default;
};

struct UndoJobResult {
    bool ok = false;
    std::string text;
    std::size_t restored = 0;  // targets put back, from the first on
};

// The guard, then each target put back from exactly its own backup, in order; the first
// failure ends the undo (the targets before it stay restored).
UndoJobResult undo_last_copy(profiles::FileSystem& files, platform::ProcessList& processes, const fs::path& root,
                             const std::vector<UndoTarget>& targets);

}  // namespace tavrik::tools::profile_groups

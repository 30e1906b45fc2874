#pragma once

#include <filesystem>

#include "core/error.h"
#include "updates/bundle.h"

// The folder moves of an installation. Where the file system allows it, the install path is
// swapped with renameat2(RENAME_EXCHANGE), so at every instant it holds one complete version;
// the parent folder is flushed after each step.
namespace tavrik::updates {

// The message of a swap whose move back failed too: the install path then holds the new
// version and the old one is still at the new folder's path, which must be kept.
inline constexpr const char* kSwapRestoreFailed = "安装失败且旧版本恢复失败";

// Puts `new_folder` at `install_folder` and the old installation at `backup_folder`.
Result<> swap_install_folder(const std::filesystem::path& install_folder, const std::filesystem::path& new_folder,
                             const std::filesystem::path& backup_folder);

// Puts the backup back at `install_folder` and the failed version at `failed_folder`.
// Returns where the failed version ended up: `failed_folder`, or the backup's path when
// only that last rename failed (logged).
Result<std::filesystem::path> restore_previous_version(const std::filesystem::path& install_folder,
                                                       const std::filesystem::path& backup_folder,
                                                       const std::filesystem::path& failed_folder);

// Moves a folder to a name that must be free (never replacing what is there), flushing the
// parent folders.
Result<> move_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// Checks that an installation folder holds exactly what its `bundle.json` lists (every file
// with its size and digest, nothing else, no link); returns that manifest.
Result<Bundle> verify_installation(const std::filesystem::path& folder);

// The names of the folders an installation leaves beside the install folder begin so; a
// folder whose removal has begun is renamed to kRemovingPrefix and the rest of its name, so that
// what a removal cut short leaves is known for what it is and removed by a later run.
inline constexpr const char* kSiblingPrefix = ".tavrik-tools-";
inline constexpr const char* kRemovingPrefix = ".tavrik-tools-removing-";
// The message of a removal that failed (the folder, or what is left of it, stays).
inline constexpr const char* kCannotRemoveCopy = "无法清理旧版备份";

// Where a folder goes while it is removed.
std::filesystem::path removal_place(const std::filesystem::path& folder);

// Deletes a retained installation only when it holds exactly what its `bundle.json` lists,
// moving it to removal_place() first.
Result<> remove_verified_installation(const std::filesystem::path& folder);

}  // namespace tavrik::updates

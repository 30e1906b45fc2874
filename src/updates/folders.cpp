/*
 * Changes which version sits at an install path by renaming whole folders, and checks a folder
 * against its manifest before deleting it. Each move ends in one renameat2 wrapper whose three-way
 * result tells the callers whether to stop or to try another method. Swap and restore first
 * exchange two folders in a single call, and fall back to two separate renames only where the
 * exchange is unsupported. Deletion runs in a fixed order: verify, rename aside, remove. No lock
 * is taken here, so callers must keep other runs away from these folders.
 */
#include "updates/folders.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "updates/bundle.h"
#include "updates/constants.h"
#include "updates/disk.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

namespace {

// Unsupported means that nothing moved and another method may be tried; Failed means that nothing
// moved and the caller should give up or undo its earlier step.
enum class Move { Done, Unsupported, Failed };

struct MoveResult {
    Move outcome;
    // Left empty when the outcome is Done; otherwise it holds the errno of the rename.
    Error error;
};

// Flushes the folders holding `a` and `b` (once when they share one).
void flush_parents(const fs::path& a, const fs::path& b) {
    (void)disk::fsync_path(a.parent_path());
    // The parents are compared as written, so two spellings of one folder just cause a second
    // flush.
    if (b.parent_path() != a.parent_path()) (void)disk::fsync_path(b.parent_path());
}

MoveResult rename_flags(const fs::path& from, const fs::path& to, unsigned int flags) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) {
        flush_parents(from, to);
        return {Move::Done, {}};
    }
    // Saved at once, because later calls may overwrite errno.
    const int saved = errno;
    // These codes count as a missing feature only when a flag was passed. With flags 0 the same
    // EINVAL is a plain failure, so the last rename in move_to_free_name cannot come back as
    // Unsupported.
    if (flags != 0 && (saved == EINVAL || saved == ENOSYS || saved == EOPNOTSUPP)) {
        return {Move::Unsupported, errno_error(saved)};
    }
    return {Move::Failed, errno_error(saved)};
}

// Both paths must exist: RENAME_EXCHANGE fails with ENOENT when either is missing.
MoveResult exchange(const fs::path& a, const fs::path& b) { return rename_flags(a, b, RENAME_EXCHANGE); }

// A rename that never replaces what is at `to`; plain rename where the flag is unknown.
MoveResult move_to_free_name(const fs::path& from, const fs::path& to) {
    MoveResult moved = rename_flags(from, to, RENAME_NOREPLACE);
    if (moved.outcome != Move::Unsupported) return moved;
    // A plain rename would silently replace an empty folder at `to`, so the name is looked up
    // first and an occupied one is reported as EEXIST, as the flag would have done.
    auto there = disk::look(to);
    if (!there) return {Move::Failed, there.error()};
    if (*there != disk::Kind::Absent) return {Move::Failed, errno_error(EEXIST)};
    return rename_flags(from, to, 0);
}

void log_no_exchange(const fs::path& path, const Error& error) {
    log::warn(kLogTarget, "folder exchange not supported, moving in two steps",
              {{"path", path.string()}, {"error", error.full_text()}});
}

std::string generic(const fs::path& path) { return path.generic_string(); }

}  // namespace

Result<> swap_install_folder(const fs::path& install_folder, const fs::path& new_folder,
                             const fs::path& backup_folder) {
    auto backup = disk::look(backup_folder);
    if (!backup) return fail(disk::step_failed("无法检查旧版本备份路径", backup.error()));
    // Checked before anything moves, so this refusal leaves both folders where they were.
    if (*backup != disk::Kind::Absent) return fail("旧版本备份路径已存在");

    MoveResult swapped = exchange(install_folder, new_folder);
    if (swapped.outcome == Move::Done) {
        // The install path holds the new version; the old one sits where the new one was.
        MoveResult kept = move_to_free_name(new_folder, backup_folder);
        if (kept.outcome == Move::Done) return {};
        // An exchange is its own inverse: with the old version at new_folder, repeating it puts
        // both versions back in their places.
        MoveResult back = exchange(install_folder, new_folder);
        if (back.outcome != Move::Done) return fail(Error(kSwapRestoreFailed).caused_by(back.error));
        return fail(Error("无法安装新版本，旧版已恢复").caused_by(kept.error));
    }
    if (swapped.outcome == Move::Failed) {
        return fail(Error("无法移动旧版本，可能有程序仍在使用文件").caused_by(swapped.error));
    }

    // From here the install path is empty between the two renames, which is why this way is used
    // only when the exchange is unsupported.
    log_no_exchange(install_folder, swapped.error);
    MoveResult moved = move_to_free_name(install_folder, backup_folder);
    if (moved.outcome != Move::Done) {
        return fail(Error("无法移动旧版本，可能有程序仍在使用文件").caused_by(moved.error));
    }
    MoveResult placed = move_to_free_name(new_folder, install_folder);
    if (placed.outcome == Move::Done) return {};
    MoveResult back = move_to_free_name(backup_folder, install_folder);
    // In this branch the old version is still at backup_folder, not at new_folder as after a
    // failed second exchange.
    if (back.outcome != Move::Done) return fail(Error(kSwapRestoreFailed).caused_by(back.error));
    return fail(Error("无法安装新版本，旧版已恢复").caused_by(placed.error));
}

Result<fs::path> restore_previous_version(const fs::path& install_folder, const fs::path& backup_folder,
                                          const fs::path& failed_folder) {
    auto failed = disk::look(failed_folder);
    if (!failed) return fail(disk::step_failed("无法检查失败版本保留路径", failed.error()));
    if (*failed != disk::Kind::Absent) return fail("失败版本保留路径已存在");

    MoveResult swapped = exchange(install_folder, backup_folder);
    if (swapped.outcome == Move::Done) {
        // The old version is back; the failed one sits under the backup's name.
        MoveResult moved = move_to_free_name(backup_folder, failed_folder);
        if (moved.outcome == Move::Done) return failed_folder;
        // The old version is already back in place, so this is no error; undoing the exchange
        // would only reinstate the failed version.
        log::warn(kLogTarget, "failed version kept under the backup name",
                  {{"path", backup_folder.string()}, {"error", moved.error.full_text()}});
        return backup_folder;
    }
    if (swapped.outcome == Move::Failed) {
        return fail(Error("无法移出失败版本，旧版本备份已保留").caused_by(swapped.error));
    }

    log_no_exchange(install_folder, swapped.error);
    MoveResult moved = move_to_free_name(install_folder, failed_folder);
    if (moved.outcome != Move::Done) return fail(Error("无法移出失败版本，旧版本备份已保留").caused_by(moved.error));
    MoveResult restored = move_to_free_name(backup_folder, install_folder);
    // The failed version is not moved back: it stays at failed_folder and the old one at
    // backup_folder.
    if (restored.outcome != Move::Done) return fail(Error("无法恢复旧版本，备份已保留").caused_by(restored.error));
    return failed_folder;
}

Result<> move_folder(const fs::path& from, const fs::path& to) {
    MoveResult moved = move_to_free_name(from, to);
    if (moved.outcome != Move::Done) return fail(moved.error);
    return {};
}

// Works in two passes: the first hashes each listed file, the second walks the folder for entries
// the manifest does not list.
Result<Bundle> verify_installation(const fs::path& folder) {
    auto bundle = read_bundle_manifest(folder);
    if (!bundle) return fail(bundle.error());

    std::set<std::string> expected;
    for (const auto& file : bundle->files) {
        auto relative = safe_bundle_path(file.path);
        if (!relative) return fail(relative.error());
        if (!expected.insert(generic(*relative)).second) return fail("旧版清单包含重复文件");
        auto digest = hash_file_limited(folder / *relative, kBundleFileLimit);
        if (!digest) return fail(digest.error());
        if (digest->size != file.size || digest->sha256 != file.sha256) return fail("旧版文件已修改");
    }
    // Added after the loop because it is the source of the list and has no digest to be checked
    // against.
    expected.insert("bundle.json");

    // A folder is accepted only as the way to a listed file: with "bin/tool" listed, "bin" passes,
    // while an empty "cache" or a folder itself named "bin/tool" does not.
    auto holds_expected_below = [&](const fs::path& relative_folder) {
        for (const auto& path : expected) {
            if (path_starts_with(fs::path(path), relative_folder) && generic(relative_folder) != path) return true;
        }
        return false;
    };

    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        const fs::path current = stack.back();
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(current, ec);
        if (ec) return fail(errno_error(ec));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path relative = it->path().lexically_relative(folder);
            // Does not follow links; otherwise a link to a folder would pass as a folder and lead
            // the walk outside the installation.
            const auto status = it->symlink_status(ec);
            if (ec) return fail(errno_error(ec));
            if (fs::is_symlink(status)) return fail("旧版包含未记录的文件");
            if (fs::is_directory(status)) {
                if (!holds_expected_below(relative)) return fail("旧版包含未记录的目录");
                stack.push_back(it->path());
            } else if (!expected.contains(generic(relative))) {
                return fail("旧版包含未记录的文件");
            }
        }
        // A failed increment turns the iterator into the end iterator, so without this check a
        // half-read folder would count as fully examined.
        if (ec) return fail(errno_error(ec));
    }
    return bundle;
}

// The result stays in the same parent, so the move is a rename within one folder.
// ".tavrik-tools-old" becomes ".tavrik-tools-removing-old", and "tools" becomes
// ".tavrik-tools-removing-tools".
fs::path removal_place(const fs::path& folder) {
    std::string name = folder.filename().string();
    if (name.starts_with(kSiblingPrefix)) name.erase(0, std::string_view(kSiblingPrefix).size());
    return folder.parent_path() / (std::string(kRemovingPrefix) + name);
}

Result<> remove_verified_installation(const fs::path& folder) {
    // Must come before the rename and the deletion: a folder with changed or additional files is
    // refused while still whole and under its own name.
    if (auto verified = verify_installation(folder); !verified) return fail(verified.error());
    // Out of its place first, so that a removal cut short leaves no partial copy under the name of
    // a backup or a version.
    fs::path removing = removal_place(folder);
    // When the rename fails, for instance because an earlier removal left something under that
    // name, the folder is deleted where it stands.
    if (move_to_free_name(folder, removing).outcome != Move::Done) removing = folder;
    if (auto removed = disk::remove_tree(removing); !removed) {
        return fail(Error(kCannotRemoveCopy).caused_by(removed.error()));
    }
    return {};
}

}  // namespace tavrik::updates

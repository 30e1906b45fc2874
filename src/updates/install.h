#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/version.h"
#include "updates/bundle.h"
#include "updates/journal.h"
#include "updates/manifest.h"
#include "updates/marks.h"
#include "updates/settings.h"

// Installing a staged update: unpack beside the install folder, check every file against the
// package's bundle.json, swap the folders, run the new version once in health mode, and keep
// it or put the old one back.
namespace tavrik::updates {

struct InstallRequest {
    std::filesystem::path staging;      // tools-updates/pending
    std::filesystem::path install;      // the install folder, as the helper was given it
    std::uint32_t pid = 0;              // the quitting program
    std::filesystem::path updates_dir;  // tools-updates
    std::string public_key_hex;
    InstallTimings timings;
    std::string running_version = kProgramVersion;  // the version of the program that installs
    // Set to true when the staged package shows itself damaged (a manifest too large or failing
    // its verification, no package for this platform, an archive missing, no regular file or
    // other than the manifest names): it can never be installed.
    bool* package_damaged = nullptr;
};

// What a folder holds, by its own bundle.json: nothing when the folder is missing; no version
// when it holds no manifest, or something that cannot be one (what a removal cut short leaves,
// or a tree that lost its manifest). An error when the disk cannot tell.
struct FolderVersion {
    bool exists = false;
    std::optional<std::string> version;
};
Result<FolderVersion> version_in(const std::filesystem::path& folder);

// Installs the staged package; success also when there is nothing to install.
Result<> install_staged_update(const InstallRequest& request);

// What finishing an unfinished installation came to.
enum class Resumed {
    Nothing,            // no installation was unfinished
    Finished,           // the new version passed its health run and stays
    OldVersionInPlace,  // the old version is installed; leftovers of the new one are gone
};

// Messages of an installation that cannot be finished because nothing whole is left to run:
// only a new complete package helps then.
inline constexpr const char* kNoOldVersion = "找不到旧版本，无法恢复";
inline constexpr const char* kNoVersionToRestore = "安装目录不存在，且找不到可恢复的版本";
inline constexpr const char* kIncompleteWithoutBackup = "安装目录中的程序不完整，且找不到完整的旧版本备份";
inline constexpr const char* kNoBackupToRestore = "且找不到可恢复的备份";
// What is put right when the install folder holds no complete version and the old one goes back.
inline constexpr const char* kIncompleteInstallation = "安装目录中的程序不完整（缺少应用清单）";
// Programs of the install folder keep running: closing them helps.
inline constexpr const char* kProgramsStillRunning = "新版进程未退出，旧版备份已保留";
inline constexpr const char* kProgramStillRunning = "主程序或辅助进程未退出，已取消安装";
// The reason a damaged mark gives (the line users read begins with it).
inline constexpr const char* kDamagedMark = "新版本的检查标记已损坏";

// Finishes an installation that a run left between the swap and its outcome (`journal`, its
// record in `updates_dir`, read by the caller under the locks), deciding only from the record
// and each folder's bundle.json, whatever version runs it: runs the installed new version's
// health run unless an earlier run decided, and keeps it, or puts the old version back and
// rejects the new one ("更新失败，已恢复旧版：" with the failure). A failed step of its own
// puts the old version back without rejecting anything ("更新未完成，已恢复旧版：…"), as does
// an install folder that holds no complete version (when the whole old version is there). An
// error reading a bundle.json is an error, as is a folder that cannot be told; the record
// stays for the next run. The record's install folder is taken canonically (a link names its
// target). `journal` follows what this run decided (the verdict of the health run), whatever
// the result.
Result<Resumed> finish_unfinished_installation(InstallJournal& journal, const std::filesystem::path& updates_dir,
                                               const InstallTimings& timings);

// What an install folder has of unfinished installations, as a run finds it under the locks:
// the record at its place (whoever's it is), whether it is this folder's, and this folder's mark
// of a version waiting for its health run. Logs "an unfinished installation of another folder
// is left alone" and "a damaged installation record is left alone: it is not this folder's".
struct FolderRecords {
    JournalRead slot;
    bool slot_ours = false;  // the record names this folder (canonically)
    bool slot_tied = false;  // the record is damaged, and is this folder's
    MarkRead mark;

    // Something of this folder is unfinished.
    bool unfinished() const { return slot_ours || slot_tied || mark.state != MarkRead::State::None; }
    // The installation's uuid, when known.
    std::string uuid() const {
        if (slot_ours) return slot.journal.uuid;
        return mark.state == MarkRead::State::Mark ? mark.mark.uuid : std::string();
    }
};
Result<FolderRecords> read_folder_records(const std::filesystem::path& install,
                                          const std::filesystem::path& updates_dir);

struct FolderOutcome {
    Resumed resumed = Resumed::Nothing;
    std::optional<std::string> notice;  // what users read though nothing failed (a damaged record settled)
};
// Finishes what `records` (of the canonical `install`) say is unfinished: the record's
// installation when it is this folder's, else the one the folder's mark names (a copy the user
// unpacked in its place only loses the mark), else a damaged mark or record is decided from the
// folders (settle_without_record()).
Result<FolderOutcome> finish_folder(const std::filesystem::path& install, const FolderRecords& records,
                                    const std::filesystem::path& updates_dir, const InstallTimings& timings);

// Whether a program of the canonical `install` may open: no version that an installation put
// there waits for its health run (by the folder's mark, and by the record when it is the
// folder's), and the folder holds a complete version.
Result<bool> may_open(const std::filesystem::path& install, const std::filesystem::path& updates_dir);

struct DamagedRecords {
    bool record = false;  // the record at its place, tied to this folder
    bool mark = false;    // this folder's mark
};
// Decides an installation whose record or mark is damaged from the folders alone: runs the
// version installed in `install_folder` once in health mode; when it passes, the whole backups
// beside it go, and the line users read is returned; when it fails (or the
// folder holds no bundle.json, or is missing), puts back the newest whole backup of another
// version beside it, rejects the failed one, and fails with what users read of it. Once
// decided the damaged record is kept beside install.log (damaged_journal_path()) and a damaged
// mark goes. On any other error they stay, for the next run.
Result<std::string> settle_without_record(const std::filesystem::path& install_folder,
                                          const std::filesystem::path& updates_dir, const InstallTimings& timings,
                                          DamagedRecords damaged = {.record = true, .mark = false});

// Removes the folders of decided installations that could not be removed then (kept in
// tools-updates/leftovers.json; what is gone or removed now leaves the list), what a removal cut
// short left beside `install` (the canonical install folder), and the update folders beside it
// that no unfinished installation names and that hold no whole version (an installation cut
// short before it was recorded; not while a record or mark is damaged, which names unknown
// folders).
Result<> sweep_leftovers(const std::filesystem::path& updates_dir, const std::filesystem::path& install);

// The lock that starts hold (shared) while they wait for another start that finishes an
// installation: they run from the install folder, and end once it is done.
inline constexpr const char* kWaitingStartsLock = "start-waiting.lock";

// Waits until no process has the id `pid` (0: none) and no process but the caller runs an
// executable inside `install_folder`: "主程序或辅助进程未退出，已取消安装" after the time-out.
// With `updates_dir`, the starts that hold kWaitingStartsLock there do not count. A process
// list that cannot be read is an error.
Result<> wait_for_program_exit(std::uint32_t pid, const std::filesystem::path& install_folder,
                               const InstallTimings& timings, const std::filesystem::path& updates_dir = {});

// The running processes with their executables (unknown where /proc does not tell), or an
// error when the list itself cannot be read.
struct ProcessEntry {
    pid_t pid = 0;
    std::filesystem::path executable;  // empty when unknown
};
Result<std::vector<ProcessEntry>> list_processes(const std::filesystem::path& proc_root = "/proc");

}  // namespace tavrik::updates

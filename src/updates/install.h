#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/version.h"
#include "updates/bundle.h"
#include "updates/journal.h"
#include "updates/manifest.h"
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
};

// Installs the staged package; success also when there is nothing to install.
Result<> install_staged_update(const InstallRequest& request);

// What finishing an unfinished installation came to.
enum class Resumed {
    Nothing,            // no installation was unfinished
    Finished,           // the new version passed its health run and stays
    OldVersionInPlace,  // the old version is installed; leftovers of the new one are gone
};

// Finishes an installation that a run left between the swap and its outcome (`journal`, its
// record in `updates_dir`, read by the caller under the locks), deciding only from the record
// and each folder's bundle.json, whatever version runs it: runs the installed new version's
// health run unless an earlier run decided, and keeps it, or puts the old version back and
// rejects the new one ("更新失败，已恢复旧版：" with the failure). A failed step of its own
// puts the old version back without rejecting anything ("更新未完成，已恢复旧版：…"). An
// error reading a bundle.json is an error; the record stays for the next run. `journal`
// follows what this run decided (the verdict of the health run), whatever the result.
Result<Resumed> finish_unfinished_installation(InstallJournal& journal, const std::filesystem::path& updates_dir,
                                               const InstallTimings& timings);

// Decides an installation whose record is damaged from the folders alone: runs the version
// installed in `install_folder` once in health mode; when it fails (or the folder holds no
// bundle.json, or is missing), puts back the newest whole backup of another version beside it
// and rejects the failed one. Then keeps the damaged record beside install.log
// (damaged_journal_path()). Returns the line users read of what happened. On an error the
// record stays, for the next run.
Result<std::string> settle_without_record(const std::filesystem::path& install_folder,
                                          const std::filesystem::path& updates_dir, const InstallTimings& timings);

// Waits until no process has the id `pid` (0: none) and no process but the caller runs an
// executable inside `install_folder`: "主程序或辅助进程未退出，已取消安装" after the time-out.
// A process list that cannot be read is an error.
Result<> wait_for_program_exit(std::uint32_t pid, const std::filesystem::path& install_folder,
                               const InstallTimings& timings);

// The running processes with their executables (unknown where /proc does not tell), or an
// error when the list itself cannot be read.
struct ProcessEntry {
    pid_t pid = 0;
    std::filesystem::path executable;  // empty when unknown
};
Result<std::vector<ProcessEntry>> list_processes(const std::filesystem::path& proc_root = "/proc");

}  // namespace tavrik::updates

#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/version.h"
#include "updates/bundle.h"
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

// Finishes an installation that a run left between the swap and its outcome (its record in
// `updates_dir`), deciding only from the record and each folder's bundle.json, whatever
// version runs it: runs the installed new version's health run unless an earlier run decided,
// and keeps it, or puts the old version back and rejects the new one ("更新失败，已恢复旧版："
// with the failure). A failed step of its own puts the old version back without rejecting
// anything ("更新未完成，已恢复旧版：…"). An error reading the record or a bundle.json is an
// error; the record stays for the next run.
Result<Resumed> finish_unfinished_installation(const std::filesystem::path& updates_dir, const InstallTimings& timings);

// Waits until no process has the id `pid` (0: none) and no process but the caller runs an
// executable inside `install_folder`: "主程序或辅助进程未退出，已取消安装" after the time-out.
Result<> wait_for_program_exit(std::uint32_t pid, const std::filesystem::path& install_folder,
                               const InstallTimings& timings);

// The running processes with their executables (unknown where /proc does not tell).
struct ProcessEntry {
    pid_t pid = 0;
    std::filesystem::path executable;  // empty when unknown
};
std::vector<ProcessEntry> list_processes(const std::filesystem::path& proc_root = "/proc");

}  // namespace tavrik::updates

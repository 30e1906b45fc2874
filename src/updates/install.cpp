#include "updates/install.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <thread>

#include "core/error_text.h"
#include "core/files.h"
#include "core/log.h"
#include "core/process.h"
#include "core/semver.h"
#include "core/uuid.h"
#include "core/version.h"
#include "updates/constants.h"
#include "updates/disk.h"
#include "updates/folders.h"
#include "updates/journal.h"
#include "updates/unpack.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What one installation works with.
struct Installation {
    const InstallRequest& request;
    fs::path staging;        // canonical
    fs::path install;        // canonical
    fs::path update_folder;  // .tavrik-tools-update-<uuid>
    fs::path backup_folder;
    fs::path failed_folder;
    std::string uuid;
    Manifest manifest;
    Bundle installed;
};

// The end of a child, waited for on a pid file descriptor; where the kernel has none, a wait
// is a plain sleep of the time given.
class ChildEnd final {
public:
    explicit ChildEnd(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~ChildEnd() {
        if (fd_ >= 0) ::close(fd_);
    }
    ChildEnd(const ChildEnd&) = delete;
    ChildEnd& operator=(const ChildEnd&) = delete;

    bool watching() const { return fd_ >= 0; }
    // Returns once the child has ended, or after `limit`.
    void wait(Clock::duration limit) const {
        if (fd_ < 0) {
            std::this_thread::sleep_for(limit);
            return;
        }
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
        pollfd watch{fd_, POLLIN, 0};
        (void)::poll(&watch, 1, static_cast<int>(std::clamp<long long>(ms, 0, 60'000)));
    }

private:
    int fd_;
};

// A failed step of ours as the user reads it: an error that says nothing in Chinese is named
// by the step ("无法解压更新包：…"); the library's own text stays in its chain, for the log.
Error named_step(std::string_view step, const Error& error) {
    if (has_chinese(error.message())) return error;
    log::warn(kLogTarget, "installation step failed", {{"step", std::string(step)}, {"error", error.full_text()}});
    return user_error(step, error);
}

// Checks the unpacked tree against its own bundle.json; returns that manifest.
Result<Bundle> check_new_tree(const fs::path& new_folder, const Manifest& manifest) {
    auto bundle = read_bundle_manifest_of(new_folder, "无法读取新版本的应用清单");
    if (!bundle) return fail(bundle.error());
    if (bundle->version != manifest.version) return fail("包内版本不匹配");
    std::set<fs::path> seen;
    for (const auto& file : bundle->files) {
        auto relative = safe_bundle_path(file.path);
        if (!relative) return fail(relative.error());
        if (!seen.insert(*relative).second) return fail("应用清单路径重复");
        auto digest = hash_file_limited(new_folder / *relative, kBundleFileLimit);
        if (!digest) return fail(digest.error());
        if (digest->size != file.size || digest->sha256 != file.sha256) return fail("文件校验失败：" + file.path);
    }
    auto entry = safe_bundle_path(bundle->entry);
    if (!entry) return fail(entry.error());
    auto program = disk::look(new_folder / *entry);
    if (!program) return fail(disk::step_failed("无法检查新版本的主程序", program.error()));
    if (*program != disk::Kind::File) return fail("应用包缺少主程序");
    return bundle;
}

// The new package keeps the program file name the user already has.
Result<> keep_installed_entry(const fs::path& new_folder, Bundle& bundle, const std::string& installed_entry) {
    if (bundle.entry == installed_entry) return {};
    auto record = std::find_if(bundle.files.begin(), bundle.files.end(),
                               [&](const BundleFile& file) { return file.path == bundle.entry; });
    if (record == bundle.files.end()) return fail("更新包缺少程序入口记录");
    auto new_entry = safe_bundle_path(bundle.entry);
    if (!new_entry) return fail(new_entry.error());
    auto kept_entry = safe_bundle_path(installed_entry);
    if (!kept_entry) return fail(kept_entry.error());
    auto taken = disk::look(new_folder / *kept_entry);
    if (!taken) return fail(disk::step_failed("无法检查新版本的主程序", taken.error()));
    if (*taken != disk::Kind::Absent) return fail("更新包入口文件名冲突");
    if (::rename((new_folder / *new_entry).c_str(), (new_folder / *kept_entry).c_str()) != 0) {
        return fail(disk::step_error("无法重命名新版本的主程序", errno));
    }
    record->path = installed_entry;
    bundle.entry = installed_entry;
    return files::replace_file(new_folder / "bundle.json", bundle_manifest_json(bundle));
}

// How a health run ended: the new version passed, or it failed (its exit status, no `ready`,
// its time-out, a crash) with the error the user reads. A failure of a step of our own
// (preparing the probe folder, starting or waiting for the child) is the error of the result:
// it says nothing about the new version.
using HealthVerdict = std::optional<Error>;

// Runs the installed program once in health mode with `staging`/probe as its data directory.
// Waits on the child's end (a pid file descriptor) rather than polling, up to the limit.
Result<HealthVerdict> run_health_check(const fs::path& staging, const fs::path& install, const std::string& version,
                                       const InstallTimings& timings) {
    const fs::path probe = staging / "probe";
    auto earlier = disk::look(probe);
    if (!earlier) return fail(disk::step_failed("无法准备启动检查目录", earlier.error()));
    if (*earlier != disk::Kind::Absent) {
        if (auto removed = disk::remove_tree(probe); !removed)
            return fail(disk::step_failed("无法准备启动检查目录", removed.error()));
    }
    if (::mkdir(probe.c_str(), 0700) != 0) return fail(disk::step_error("无法创建启动检查目录", errno));
    auto bundle = read_bundle_manifest_of(install, "无法读取新版程序清单");
    if (!bundle) return fail(bundle.error());
    auto entry = safe_bundle_path(bundle->entry);
    if (!entry) return fail(entry.error());

    process::Command command{
        .program = install / *entry,
        .args = {"--update-health", version},
        .working_dir = install,
        .env = {{"TAVRIK_DATA_DIR", probe.string()}, {"QT_QPA_PLATFORM", std::string("offscreen")}},
    };
    auto child = process::Child::start(command);
    if (!child) return fail(disk::step_failed("无法启动新版启动检查", child.error()));
    const ChildEnd end(child->pid());
    const auto deadline = Clock::now() + timings.probe_limit;
    while (true) {
        auto status = child->try_wait();
        if (!status) return fail(disk::step_failed("无法等待新版启动检查", status.error()));
        if (*status) {
            // A look that cannot tell says nothing about the new version: it is our step that
            // failed, and the run is tried again later.
            auto confirmation = disk::look(probe / "ready");
            if (!confirmation) return fail(disk::step_failed("无法读取新版启动检查的结果", confirmation.error()));
            const bool ready = *confirmation == disk::Kind::File;
            if ((*status)->success() && ready) return HealthVerdict{};
            // The user is told that the check failed; how it ended is for install.log.
            log::warn(kLogTarget, "update health run failed",
                      {{"status", (*status)->text()}, {"ready", ready ? "present" : "missing"}});
            return HealthVerdict(Error("新版启动检查失败"));
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        end.wait(end.watching() ? deadline - now : std::min<Clock::duration>(deadline - now, timings.probe_poll));
    }
    if (auto killed = child->kill(); !killed)
        return HealthVerdict(Error("新版启动检查超时且无法终止").caused_by(killed.error()));
    (void)child->wait();
    return HealthVerdict(Error("新版启动检查超时"));
}

// What a folder beside the install folder holds, by its own bundle.json: nothing when the
// folder is missing, or when it holds no bundle.json (what a removal cut short leaves).
struct FolderVersion {
    bool exists = false;
    std::optional<std::string> version;
};

// An error reading a folder or its bundle.json is no "nothing there": it is the error.
Result<FolderVersion> version_in(const fs::path& folder) {
    auto kind = disk::look(folder);
    if (!kind) return fail(disk::step_failed("无法读取安装目录", kind.error()));
    if (*kind == disk::Kind::Absent) return FolderVersion{};
    if (*kind != disk::Kind::Folder) return FolderVersion{true, std::nullopt};
    auto manifest = disk::look(folder / "bundle.json");
    if (!manifest) return fail(disk::step_failed("无法读取安装目录的清单", manifest.error()));
    if (*manifest == disk::Kind::Absent) return FolderVersion{true, std::nullopt};
    auto bundle = read_bundle_manifest_of(folder, "无法读取安装目录的清单");
    if (!bundle) {
        log::warn(kLogTarget, "could not read an installation's bundle.json",
                  {{"path", folder.string()}, {"error", bundle.error().full_text()}});
        return fail(bundle.error());
    }
    return FolderVersion{true, bundle->version};
}

// An unfinished installation as its folders show it, with the record that names them.
class Unfinished {
public:
    // `journal` is kept up to date with what this run decides (its health run's verdict).
    Unfinished(InstallJournal& journal, fs::path updates_dir, InstallTimings timings)
        : journal_(journal), updates_(std::move(updates_dir)), timings_(timings) {}

    // Brings the installation to its end: the new version kept after a passed health run,
    // or the old one back (and the new one rejected when its health run failed). The record
    // goes only then; on any error it stays, for the next run.
    Result<Resumed> settle() {
        if (auto looked = look(); !looked) return fail(looked.error());
        if (!install_.exists) {
            // A move by two renames ended between them: the version to keep goes back first.
            const std::string& wanted = journal_.health == Health::Passed ? journal_.new_version : journal_.old_version;
            auto copy = copy_of(wanted);
            if (!copy) return fail("安装目录不存在，且找不到可恢复的版本");
            if (auto moved = move_folder(*copy, journal_.install); !moved) {
                return fail(disk::step_failed("无法替换安装目录", moved.error()));
            }
            if (auto looked = look(); !looked) return fail(looked.error());
        }
        if (install_.version == journal_.new_version) {
            if (journal_.health == Health::Unknown) {
                if (auto made = files::create_dirs(updates_ / "pending"); !made) {
                    return put_old_version_back(false, disk::step_failed("无法创建启动检查目录", made.error()));
                }
                auto verdict = run_health_check(updates_ / "pending", journal_.install, journal_.new_version, timings_);
                if (!verdict) return put_old_version_back(false, verdict.error());
                if (auto recorded = record_health(*verdict); !recorded)
                    return put_old_version_back(false, recorded.error());
            }
            if (journal_.health == Health::Passed) return keep_new_version();
            return put_old_version_back(true, Error(journal_.failure));
        }
        if (install_.version == journal_.old_version) return old_version_in_place();
        // Another version was put there by hand: the installation is no longer ours to finish.
        // Its folders stay as they are (one may hold the only copy of a version).
        log::warn(kLogTarget, "install folder holds neither version of the unfinished installation",
                  {{"install", journal_.install.string()}, {"version", install_.version.value_or("")}});
        if (auto cleared = clear(); !cleared) return fail(cleared.error());
        return Resumed::Nothing;
    }

private:
    Result<> look() {
        auto install = version_in(journal_.install);
        if (!install) return fail(install.error());
        install_ = *install;
        others_.clear();
        for (const fs::path& folder :
             {journal_.backup_folder(), journal_.update_folder() / kBundleRoot, journal_.failed_folder()}) {
            auto found = version_in(folder);
            if (!found) return fail(found.error());
            if (found->version) others_.emplace_back(folder, *found->version);
        }
        return {};
    }

    // A folder beside the install folder that holds `version`.
    std::optional<fs::path> copy_of(const std::string& version) const {
        for (const auto& [folder, held] : others_) {
            if (held == version) return folder;
        }
        return std::nullopt;
    }

    Result<> record_health(const HealthVerdict& verdict) {
        InstallJournal decided = journal_;
        decided.health = verdict ? Health::Failed : Health::Passed;
        decided.failure = verdict ? chinese_text(*verdict) : std::string();
        if (verdict) log::warn(kLogTarget, "new version failed its health run", {{"error", verdict->full_text()}});
        if (auto written = write_install_journal(updates_, decided); !written) return written;
        journal_ = std::move(decided);
        return {};
    }

    // Removes the copies of `version` beside the install folder (only what still matches its
    // bundle.json), and the update folder once it holds no version.
    void remove_copies_of(const std::string& version, const char* event) {
        for (const auto& [folder, held] : others_) {
            if (held != version) continue;
            if (auto removed = remove_verified_installation(folder); !removed) {
                log::warn(kLogTarget, event, {{"error", removed.error().full_text()}, {"path", folder.string()}});
            }
        }
        // What cannot be looked at stays: it may hold a version.
        const fs::path update = journal_.update_folder();
        auto there = disk::look(update);
        auto inside = version_in(update / kBundleRoot);
        if (there && *there != disk::Kind::Absent && inside && !inside->version) {
            if (auto removed = disk::remove_tree(update); !removed) {
                log::warn(kLogTarget, "failed to clean update staging", {{"error", removed.error().full_text()}});
            }
        }
    }

    Result<> clear() { return clear_install_journal(updates_); }

    Result<Resumed> keep_new_version() {
        remove_copies_of(journal_.old_version, "failed to clean update backup");
        if (auto cleared = clear(); !cleared) return fail(cleared.error());
        log::info(kLogTarget, "new version passed its health run", {{"version", journal_.new_version}});
        return Resumed::Finished;
    }

    // The old version is installed: what is left of the new one goes. After a failed health
    // run the new version is rejected; otherwise the package stays for the next installation.
    Result<Resumed> old_version_in_place() {
        if (journal_.health == Health::Failed) {
            if (auto written = files::replace_file(updates_ / "rejected", journal_.new_version); !written) {
                return fail(disk::step_failed("无法记录失败的版本", written.error()));
            }
        }
        remove_copies_of(journal_.new_version, "failed bundle retained");
        const std::string rejection =
            "更新失败，已恢复旧版：" + (journal_.failure.empty() ? std::string("新版启动检查失败") : journal_.failure);
        if (journal_.health == Health::Failed) {
            // The user is told at the next start; the record goes only once that is written, so
            // a run cut short in between tells it again.
            if (auto written = files::replace_file(updates_ / "last-error.txt", rejection); !written) {
                return fail(disk::step_failed("无法记录更新错误", written.error()));
            }
        }
        if (auto cleared = clear(); !cleared) return fail(cleared.error());
        if (journal_.health == Health::Failed) return fail(rejection);
        return Resumed::OldVersionInPlace;
    }

    // Puts the old version back in place of the new one: `rejecting` after the new version
    // failed its health run; otherwise a step of ours failed (`failure`), and the new version
    // is tried again at the next installation.
    Result<Resumed> put_old_version_back(bool rejecting, const Error& failure) {
        if (!rejecting)
            log::warn(kLogTarget, "installation step failed, restoring the old version",
                      {{"error", failure.full_text()}});
        std::string text = chinese_text(failure);
        if (text.empty()) text = user_text("安装步骤失败", failure);
        // A failure of the way back comes after ours, each with its own cause.
        auto own_failure = [&](const Error& error) { return rejecting ? error : Error(text).caused_by(error); };
        auto old_copy = copy_of(journal_.old_version);
        if (!old_copy) return fail(own_failure(Error("找不到旧版本，无法恢复")));
        if (auto gone = wait_for_program_exit(0, journal_.install, timings_); !gone) {
            return fail(own_failure(Error("新版进程未退出，旧版备份已保留").caused_by(gone.error())));
        }
        auto failed_at = restore_previous_version(journal_.install, *old_copy, journal_.failed_folder());
        if (!failed_at) return fail(own_failure(disk::step_failed("无法替换安装目录", failed_at.error())));
        if (auto looked = look(); !looked) return fail(own_failure(looked.error()));
        auto outcome = old_version_in_place();
        if (!outcome || rejecting) return outcome;
        return fail("更新未完成，已恢复旧版：" + text);
    }

    InstallJournal& journal_;
    fs::path updates_;
    InstallTimings timings_;
    FolderVersion install_;
    std::vector<std::pair<fs::path, std::string>> others_;
};

// The whole copies beside the install folder that a rollback may put back: backup folders
// that hold exactly what their bundle.json lists, by version, the newest first. A folder that
// cannot be shown to be whole is not one (logged).
Result<std::vector<std::pair<fs::path, std::string>>> whole_backups(const fs::path& install) {
    std::vector<std::pair<fs::path, std::string>> backups;
    std::error_code ec;
    fs::directory_iterator it(install.parent_path(), ec);
    if (ec) return fail(disk::step_failed("无法列出安装目录旁的备份", errno_error(ec)));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (!it->path().filename().string().starts_with(".tavrik-tools-backup-")) continue;
        auto bundle = verify_installation(it->path());
        if (!bundle) {
            log::info(kLogTarget, "backup not whole, not put back",
                      {{"path", it->path().string()}, {"error", bundle.error().full_text()}});
            continue;
        }
        if (SemVer::parse(bundle->version)) backups.emplace_back(it->path(), bundle->version);
    }
    if (ec) return fail(disk::step_failed("无法列出安装目录旁的备份", errno_error(ec)));
    std::sort(backups.begin(), backups.end(),
              [](const auto& a, const auto& b) { return *SemVer::parse(b.second) < *SemVer::parse(a.second); });
    return backups;
}

Result<> replace_installation(const Installation& job) {
    if (auto unpacked = unpack_bundle(job.staging / "bundle.zip", job.update_folder); !unpacked) {
        return fail(named_step("无法解压更新包", unpacked.error()));
    }
    const fs::path new_folder = job.update_folder / kBundleRoot;
    auto bundle = check_new_tree(new_folder, job.manifest);
    if (!bundle) return fail(bundle.error());
    if (auto kept = keep_installed_entry(new_folder, *bundle, job.installed.entry); !kept) return kept;
    auto entry = safe_bundle_path(bundle->entry);
    if (!entry) return fail(entry.error());
    if (::chmod((new_folder / *entry).c_str(), 0755) != 0) return fail(disk::step_error("无法设置主程序权限", errno));
    if (auto synced = disk::fsync_folders(job.update_folder, "无法将新版本写入磁盘"); !synced) return synced;

    if (auto gone = wait_for_program_exit(job.request.pid, job.install, job.request.timings); !gone) return gone;
    // From the swap until the installation has its outcome, the record tells a later run
    // what is unfinished and where each version is.
    const InstallJournal journal{
        job.installed.version, job.manifest.version, job.install, job.uuid, Health::Unknown, {}};
    if (auto recorded = write_install_journal(job.request.updates_dir, journal); !recorded) return recorded;
    if (auto swapped = swap_install_folder(job.install, new_folder, job.backup_folder); !swapped) {
        // Unless the move back failed too, the old version is in place and nothing is unfinished.
        if (swapped.error().message() != kSwapRestoreFailed) (void)clear_install_journal(job.request.updates_dir);
        return fail(named_step("无法替换安装目录", swapped.error()));
    }
    InstallJournal settling = journal;
    auto settled = Unfinished(settling, job.request.updates_dir, job.request.timings).settle();
    if (!settled) return fail(settled.error());
    if (*settled != Resumed::Finished) return fail("安装目录中的版本与安装进度记录不符");
    return {};
}

bool is_newer_than(const std::string& version, const std::string& running) {
    auto parsed = SemVer::parse(version);
    auto current = SemVer::parse(running);
    return parsed && current && *parsed > *current;
}

}  // namespace

Result<std::vector<ProcessEntry>> list_processes(const fs::path& proc_root) {
    std::vector<ProcessEntry> processes;
    std::error_code ec;
    fs::directory_iterator it(proc_root, ec);
    if (ec) return fail(disk::step_failed("无法列出正在运行的程序", errno_error(ec)));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        pid_t pid = 0;
        const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parsed != std::errc() || end != name.data() + name.size()) continue;
        // Unknown for a process that has ended meanwhile or is not ours to look at.
        std::error_code link_ec;
        fs::path executable = fs::read_symlink(it->path() / "exe", link_ec);
        processes.push_back({pid, link_ec ? fs::path() : executable});
    }
    if (ec) return fail(disk::step_failed("无法列出正在运行的程序", errno_error(ec)));
    return processes;
}

Result<> wait_for_program_exit(std::uint32_t pid, const fs::path& install_folder, const InstallTimings& timings) {
    const auto deadline = Clock::now() + timings.exit_wait;
    while (true) {
        auto processes = list_processes();
        if (!processes) return fail(processes.error());
        bool running = false;
        for (const auto& process : *processes) {
            if (pid != 0 && static_cast<std::uint32_t>(process.pid) == pid) {
                running = true;
                break;
            }
            // A start that finishes an installation itself runs from the install folder.
            // The kernel names each executable by its canonical path (a replaced one with
            // " (deleted)" after it), so the names compare as they are, with no look at the
            // disk that could fail.
            if (process.executable.empty() || process.pid == ::getpid()) continue;
            if (path_starts_with(process.executable, install_folder)) {
                running = true;
                break;
            }
        }
        if (!running) return {};
        if (Clock::now() >= deadline) return fail("主程序或辅助进程未退出，已取消安装");
        std::this_thread::sleep_for(timings.exit_poll);
    }
}

Result<Resumed> finish_unfinished_installation(InstallJournal& journal, const fs::path& updates_dir,
                                               const InstallTimings& timings) {
    log::info(kLogTarget, "finishing an interrupted installation",
              {{"old_version", journal.old_version},
               {"new_version", journal.new_version},
               {"install", journal.install.string()},
               {"uuid", journal.uuid}});
    return Unfinished(journal, updates_dir, timings).settle();
}

Result<std::string> settle_without_record(const fs::path& install_folder, const fs::path& updates_dir,
                                          const InstallTimings& timings) {
    log::warn(kLogTarget, "the record of an unfinished installation is damaged, deciding from the folders",
              {{"install", install_folder.string()}});
    const std::string lead =
        "安装进度记录已损坏（已另存为 " + damaged_journal_path(updates_dir).filename().string() + "）";
    auto installed = version_in(install_folder);
    if (!installed) return fail(installed.error());
    auto backups = whole_backups(install_folder);
    if (!backups) return fail(backups.error());
    auto backup_other_than =
        [&](const std::optional<std::string>& version) -> std::optional<std::pair<fs::path, std::string>> {
        for (const auto& backup : *backups) {
            if (backup.second != version) return backup;
        }
        return std::nullopt;
    };

    if (!installed->exists) {
        // Cut between two renames: a whole backup goes in its place, and is checked as any
        // installed version.
        auto backup = backup_other_than(std::nullopt);
        if (!backup) return fail("安装进度记录已损坏，安装目录不存在，且找不到可恢复的备份");
        if (auto moved = move_folder(backup->first, install_folder); !moved) {
            return fail(disk::step_failed("无法替换安装目录", moved.error()));
        }
        installed = version_in(install_folder);
        if (!installed) return fail(installed.error());
        backups = whole_backups(install_folder);
        if (!backups) return fail(backups.error());
    }

    std::string failure = "当前安装的程序缺少应用清单";
    if (installed->version) {
        if (auto made = files::create_dirs(updates_dir / "pending"); !made) {
            return fail(disk::step_failed("无法创建启动检查目录", made.error()));
        }
        auto verdict = run_health_check(updates_dir / "pending", install_folder, *installed->version, timings);
        if (!verdict) return fail(verdict.error());
        if (!*verdict) {
            if (auto aside = set_damaged_journal_aside(updates_dir); !aside) return fail(aside.error());
            log::info(kLogTarget, "installed version passed its health run", {{"version", *installed->version}});
            return lead + "；已重新检查当前安装的版本 " + *installed->version + "，它能正常启动";
        }
        log::warn(kLogTarget, "installed version failed its health run",
                  {{"version", *installed->version}, {"error", (*verdict)->full_text()}});
        failure = "当前安装的版本 " + *installed->version + " 未通过启动检查";
    }

    // What is installed does not start: a whole backup of another version goes back.
    auto backup = backup_other_than(installed->version);
    if (!backup) return fail("安装进度记录已损坏，" + failure + "，且找不到可恢复的备份");
    if (auto gone = wait_for_program_exit(0, install_folder, timings); !gone) {
        return fail(Error("新版进程未退出，旧版备份已保留").caused_by(gone.error()));
    }
    const std::string uuid = backup->first.filename().string().substr(std::string(".tavrik-tools-backup-").size());
    const fs::path failed_folder = install_folder.parent_path() / (".tavrik-tools-failed-" + uuid);
    auto failed_at = restore_previous_version(install_folder, backup->first, failed_folder);
    if (!failed_at) return fail(disk::step_failed("无法替换安装目录", failed_at.error()));
    if (installed->version) {
        if (auto written = files::replace_file(updates_dir / "rejected", *installed->version); !written) {
            return fail(disk::step_failed("无法记录失败的版本", written.error()));
        }
    }
    if (auto removed = remove_verified_installation(*failed_at); !removed) {
        log::warn(kLogTarget, "failed bundle retained",
                  {{"cleanup", removed.error().full_text()}, {"path", failed_at->string()}});
    }
    if (auto aside = set_damaged_journal_aside(updates_dir); !aside) return fail(aside.error());
    return lead + "；" + failure + "，已恢复备份的版本 " + backup->second;
}

Result<> install_staged_update(const InstallRequest& request) {
    auto staging = disk::canonical(request.staging);
    if (!staging) return fail(disk::step_failed("无法读取更新暂存目录", staging.error()));
    auto updates = disk::canonical(request.updates_dir);
    if (!updates) return fail(disk::step_failed("无法读取更新暂存目录", updates.error()));
    if (*staging != *updates / "pending") return fail("更新暂存目录无效");

    auto text = read_file_limited(*staging / "latest.json", kManifestLimit);
    if (!text) return fail(disk::step_failed("无法读取更新清单", text.error()));
    auto manifest = verify_signed_manifest(*text, request.public_key_hex);
    if (!manifest) return fail(manifest.error());
    if (!is_newer_than(manifest->version, request.running_version)) return {};
    // A rejection that cannot be read is no "no rejection": the package waits for a run that
    // can tell.
    auto rejected = read_file_if_present(*updates / "rejected", kManifestLimit);
    if (!rejected) return fail(disk::step_failed("无法读取被拒绝的版本记录", rejected.error()));
    if (*rejected && **rejected == manifest->version) return {};

    const Asset* asset = platform_asset(*manifest);
    if (asset == nullptr) return fail("缺少当前平台的更新包");
    auto digest = hash_file_limited(*staging / "bundle.zip", kBundleZipLimit);
    if (!digest) return fail(disk::step_failed("无法读取更新包", digest.error()));
    if (digest->size != asset->size || digest->sha256 != asset->sha256) return fail("安装前更新包校验失败");

    auto install = disk::canonical(request.install);
    if (!install) return fail(disk::step_failed("无法读取安装目录", install.error()));
    auto installed = read_bundle_manifest(*install);
    if (!installed) return fail(installed.error());
    // The staged version already installed: a helper ended after the installation had its
    // outcome and before it removed the package.
    if (installed->version == manifest->version) return {};
    if (installed->version != request.running_version) return fail("安装目录版本已改变");
    auto updates_again = disk::canonical(request.updates_dir);
    if (!updates_again) return fail(disk::step_failed("无法读取更新暂存目录", updates_again.error()));
    if (path_starts_with(*updates_again, *install)) return fail("更新目录不能位于安装目录内");
    const fs::path parent = install->parent_path();
    if (parent.empty() || parent == *install) return fail("安装目录没有父目录");

    const std::string uuid = new_uuid_v4();
    Installation job{request,
                     *staging,
                     *install,
                     parent / (".tavrik-tools-update-" + uuid),
                     parent / (".tavrik-tools-backup-" + uuid),
                     parent / (".tavrik-tools-failed-" + uuid),
                     uuid,
                     std::move(*manifest),
                     std::move(*installed)};
    if (::mkdir(job.update_folder.c_str(), 0755) != 0)
        return fail(disk::step_error("无法写入安装目录，请检查权限", errno));
    (void)disk::fsync_path(parent);

    auto result = replace_installation(job);
    // While the installation is unfinished the update folder may hold a version; finishing it
    // clears the folder. What cannot be looked at stays.
    auto record = disk::look(journal_path(request.updates_dir));
    auto unpacked = disk::look(job.update_folder / kBundleRoot);
    if (record && unpacked && (*record == disk::Kind::Absent || *unpacked == disk::Kind::Absent)) {
        if (auto removed = disk::remove_tree(job.update_folder); !removed) {
            log::warn(kLogTarget, "failed to clean update staging", {{"error", removed.error().full_text()}});
        }
    }
    return result;
}

}  // namespace tavrik::updates

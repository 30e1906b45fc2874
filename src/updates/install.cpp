#include "updates/install.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

#include "core/error_text.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/process.h"
#include "core/semver.h"
#include "core/uuid.h"
#include "core/version.h"
#include "updates/constants.h"
#include "updates/disk.h"
#include "updates/folders.h"
#include "updates/guarded.h"
#include "updates/journal.h"
#include "updates/leftovers.h"
#include "updates/marks.h"
#include "updates/path_text.h"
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
        if (!digest) return fail(disk::step_failed("无法校验新版本的文件", digest.error()));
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
    if (auto written = files::replace_file(new_folder / "bundle.json", bundle_manifest_json(bundle)); !written) {
        return fail(disk::step_failed("无法改写新版本的应用清单", written.error()));
    }
    return {};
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

    log::info(kLogTarget, "health run started", {{"version", version}, {"install", install.string()}});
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

}  // namespace

// An error reading a folder or its bundle.json is no "nothing there": it is the error.
Result<FolderVersion> version_in(const fs::path& folder) {
    auto kind = disk::look(folder);
    if (!kind) return fail(disk::step_failed("无法读取安装目录", kind.error()));
    if (*kind == disk::Kind::Absent) return FolderVersion{};
    if (*kind != disk::Kind::Folder) return FolderVersion{true, std::nullopt};
    auto text = read_file_if_present(folder / "bundle.json", kBundleManifestLimit);
    if (!text && text.error().message() != kFileTooLarge && text.error().message() != kWrongFileType) {
        log::warn(kLogTarget, "could not read an installation's bundle.json",
                  {{"path", folder.string()}, {"error", text.error().full_text()}});
        return fail(disk::step_failed("无法读取安装目录的清单", text.error()));
    }
    if (!text || !*text) return FolderVersion{true, std::nullopt};
    auto bundle = parse_bundle_manifest(**text);
    if (!bundle) {
        log::warn(kLogTarget, "an installation's bundle.json is no manifest",
                  {{"path", folder.string()}, {"error", bundle.error().full_text()}});
        return FolderVersion{true, std::nullopt};
    }
    return FolderVersion{true, bundle->version};
}

namespace {

// Removes a copy of a version that is no longer needed only when it holds exactly what its
// bundle.json lists (else it is kept, logged as `event`: a file of the user's). False when the
// removal itself failed, which is worth another try later.
bool remove_whole_copy(const fs::path& folder, const char* event) {
    auto removed = remove_verified_installation(folder);
    if (removed) return true;
    log::warn(kLogTarget, event, {{"error", removed.error().full_text()}, {"path", folder.string()}});
    return removed.error().message() != kCannotRemoveCopy;
}

// Removes a folder no longer needed (an update folder, or a copy already shown whole), out of
// its place first.
bool remove_spent_folder(const fs::path& folder) {
    fs::path removing = removal_place(folder);
    if (!move_folder(folder, removing)) removing = folder;
    if (auto removed = disk::remove_tree(removing); !removed) {
        log::warn(kLogTarget, "failed to clean update staging", {{"error", removed.error().full_text()}});
        return false;
    }
    return true;
}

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

// Whether a backup folder lies beside the install folder.
Result<bool> backup_beside(const fs::path& install) {
    std::error_code ec;
    fs::directory_iterator it(install.parent_path(), ec);
    if (ec) return fail(disk::step_failed("无法列出安装目录旁的备份", errno_error(ec)));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().starts_with(".tavrik-tools-backup-")) return true;
    }
    if (ec) return fail(disk::step_failed("无法列出安装目录旁的备份", errno_error(ec)));
    return false;
}

// The folders an installation left beside `install` once the user unpacked another version in
// its place: each whole copy goes (only what still matches its bundle.json), and the update
// folder once it holds no version; what cannot be removed is kept for the next run, and what
// cannot be looked at stays.
void remove_replaced_installation(const fs::path& install, const std::string& uuid, const fs::path& updates_dir) {
    const fs::path parent = install.parent_path();
    const fs::path update = parent / (".tavrik-tools-update-" + uuid);
    for (const fs::path& folder :
         {parent / (".tavrik-tools-backup-" + uuid), update / kBundleRoot, parent / (".tavrik-tools-failed-" + uuid)}) {
        auto found = version_in(folder);
        if (!found || !found->version) continue;
        if (!remove_whole_copy(folder, "failed to clean update backup")) {
            note_leftover(updates_dir, folder.filename() == kBundleRoot ? update : folder);
        }
    }
    auto there = disk::look(update);
    auto inside = version_in(update / kBundleRoot);
    if (there && *there != disk::Kind::Absent && inside && !inside->version && !remove_spent_folder(update)) {
        note_leftover(updates_dir, update);
    }
}

// An unfinished installation as its folders show it, with the record or mark that names them.
class Unfinished {
public:
    // `journal` is kept up to date with what this run decides (its health run's verdict). With
    // `owns_record` the record at its place is this installation's and follows it; otherwise
    // (a record of another folder there, or none) only the folder's mark does.
    Unfinished(InstallJournal& journal, fs::path updates_dir, InstallTimings timings, bool owns_record)
        : journal_(journal), updates_(std::move(updates_dir)), timings_(timings), owns_record_(owns_record) {}

    // Brings the installation to its end: the new version kept after a passed health run,
    // or the old one back (and the new one rejected when its health run failed). The record
    // and the mark go only then; on any error they stay, for the next run.
    Result<Resumed> settle() {
        if (auto looked = look(); !looked) return fail(looked.error());
        if (!install_.exists) {
            // A move by two renames ended between them: the version to keep goes back first.
            const std::string& wanted = journal_.health == Health::Passed ? journal_.new_version : journal_.old_version;
            auto copy = copy_of(wanted);
            if (!copy) return fail(kNoVersionToRestore);
            if (auto moved = move_folder(*copy, journal_.install); !moved) {
                return fail(disk::step_failed("无法替换安装目录", moved.error()));
            }
            if (auto looked = look(); !looked) return fail(looked.error());
        }
        if (!install_.version) {
            // Which version the folder holds cannot be told, and what is there is no complete
            // version: only the whole old version may take its place.
            log::warn(kLogTarget, "install folder holds no complete version", {{"install", journal_.install.string()}});
            auto old_copy = copy_of(journal_.old_version);
            if (!old_copy || !verify_installation(*old_copy)) return fail(kIncompleteWithoutBackup);
            return put_old_version_back(false, Error(kIncompleteInstallation));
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
        // Another version was put there by hand: the installation is no longer ours to finish,
        // and the copies it left of the versions the user replaced go (only what still matches
        // its bundle.json).
        log::warn(kLogTarget, "install folder holds neither version of the unfinished installation",
                  {{"install", journal_.install.string()}, {"version", install_.version.value_or("")}});
        remove_copies_of(journal_.old_version, "failed to clean update backup");
        remove_copies_of(journal_.new_version, "failed bundle retained");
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
        if (owns_record_) {
            if (auto written = write_install_journal(updates_, decided); !written) return written;
        }
        journal_ = std::move(decided);
        if (journal_.health == Health::Passed) {
            // Passed in its folder: it may open from now on, whatever becomes of the record.
            if (auto cleared = clear_unchecked_mark(updates_, journal_.install); !cleared) {
                log::warn(kLogTarget, "could not clear the mark of a version that passed",
                          {{"error", cleared.error().full_text()}});
            }
        }
        return {};
    }

    // Removes the copies of `version` beside the install folder (only what still matches its
    // bundle.json), and the update folder once it holds no version. What could not be removed
    // is kept for the next run.
    void remove_copies_of(const std::string& version, const char* event) {
        for (const auto& [folder, held] : others_) {
            if (held != version) continue;
            if (!remove_whole_copy(folder, event)) {
                note_leftover(updates_, folder.filename() == kBundleRoot ? folder.parent_path() : folder);
            }
        }
        // What cannot be looked at stays: it may hold a version.
        const fs::path update = journal_.update_folder();
        auto there = disk::look(update);
        auto inside = version_in(update / kBundleRoot);
        if (there && *there != disk::Kind::Absent && inside && !inside->version && !remove_spent_folder(update)) {
            note_leftover(updates_, update);
        }
    }

    // The installation has its outcome: the mark goes, then the record (a run cut short in
    // between finishes from the record again).
    Result<> clear() {
        if (auto cleared = clear_unchecked_mark(updates_, journal_.install); !cleared) return cleared;
        if (!owns_record_) return {};
        return clear_install_journal(updates_);
    }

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
        // A copy of the old version is left only where the user unpacked that version again
        // over the new one: the install folder holds it, whole, and the copy goes.
        if (copy_of(journal_.old_version)) {
            if (auto whole = verify_installation(journal_.install); whole) {
                remove_copies_of(journal_.old_version, "failed to clean update backup");
            } else {
                log::info(kLogTarget, "install folder not whole, its backup stays",
                          {{"install", journal_.install.string()}, {"error", whole.error().full_text()}});
            }
        }
        const std::string rejection =
            "更新失败，已恢复旧版：" + (journal_.failure.empty() ? std::string("新版启动检查失败") : journal_.failure);
        if (journal_.health == Health::Failed) {
            // The user is told at the next start; the record goes only once that is written, so
            // a run cut short in between tells it again.
            if (auto written = files::replace_file(updates_ / "last-error.txt", shown_text(rejection)); !written) {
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
        if (!old_copy) return fail(own_failure(Error(kNoOldVersion)));
        if (auto gone = wait_for_program_exit(0, journal_.install, timings_, updates_); !gone) {
            return fail(own_failure(Error(kProgramsStillRunning).caused_by(gone.error())));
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
    bool owns_record_;
    FolderVersion install_;
    std::vector<std::pair<fs::path, std::string>> others_;
};

Result<bool> record_is_free_for(const fs::path& install, const fs::path& updates_dir) {
    auto slot = read_install_journal(updates_dir);
    if (!slot) return fail(slot.error());
    if (slot->state == JournalRead::State::None) return true;
    if (slot->state == JournalRead::State::Record) {
        auto named = disk::canonical_place(slot->journal.install);
        if (named && *named == install) return true;
    }
    log::warn(kLogTarget, "the record of another unfinished installation stays; this one is kept by its mark",
              {{"install", install.string()}});
    return false;
}

// The line users read of a damaged record that was settled.
std::string damaged_record_lead(const fs::path& updates_dir) {
    return "安装进度记录已损坏（已另存为 " + damaged_journal_path(updates_dir).filename().string() + "）";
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
    const fs::path& updates = job.request.updates_dir;
    // From the swap until the new version has passed its health run in the install folder, its
    // mark keeps it from being opened there, whatever becomes of the record...
    auto manifest = look_at_manifest(new_folder);
    if (!manifest) return fail(disk::step_failed("无法读取新版本的应用清单", manifest.error()));
    if (manifest->state != ManifestLook::State::Present) return fail("无法读取新版本的应用清单");
    const UncheckedMark mark{job.install, job.installed.version, job.manifest.version, job.uuid, manifest->identity};
    if (auto marked = write_unchecked_mark(updates, mark); !marked) return marked;
    // ...and the record tells a later run what is unfinished and where each version is. The
    // record of another folder's unfinished installation stays as it is: this installation is
    // then known by its mark alone.
    auto owns_record = record_is_free_for(job.install, updates);
    if (!owns_record) {
        (void)clear_unchecked_mark(updates, job.install);
        return fail(owns_record.error());
    }
    const InstallJournal journal{
        job.installed.version, job.manifest.version, job.install, job.uuid, Health::Unknown, {}};
    if (*owns_record) {
        if (auto recorded = write_install_journal(updates, journal); !recorded) {
            (void)clear_unchecked_mark(updates, job.install);
            return recorded;
        }
    }
    if (auto swapped = swap_install_folder(job.install, new_folder, job.backup_folder); !swapped) {
        // Unless the move back failed too, the old version is in place and nothing is unfinished.
        if (swapped.error().message() != kSwapRestoreFailed) {
            if (*owns_record) (void)clear_install_journal(updates);
            (void)clear_unchecked_mark(updates, job.install);
        }
        return fail(named_step("无法替换安装目录", swapped.error()));
    }
    InstallJournal settling = journal;
    auto settled = Unfinished(settling, updates, job.request.timings, *owns_record).settle();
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

std::set<pid_t> lock_holders(const fs::path& file) {
    std::set<pid_t> holders;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return holders;
    // Each line: "<n>: [-> ]FLOCK ADVISORY READ <pid> <major>:<minor>:<inode> <start> <end>",
    // the device numbers in hexadecimal; a "->" line waits for the lock and holds nothing.
    auto text = files::read_file("/proc/locks", 4u << 20, files::Links::Follow);
    if (!text) return holders;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string number, kind, advisory, mode, pid, place;
        words >> number >> kind;
        if (kind == "->") continue;
        words >> advisory >> mode >> pid >> place;
        unsigned int major = 0;
        unsigned int minor = 0;
        unsigned long long inode = 0;
        if (kind != "FLOCK" || std::sscanf(place.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (major != ::major(info.st_dev) || minor != ::minor(info.st_dev) || inode != info.st_ino) continue;
        pid_t holder = 0;
        const auto [end, parsed] = std::from_chars(pid.data(), pid.data() + pid.size(), holder);
        if (parsed == std::errc() && end == pid.data() + pid.size()) holders.insert(holder);
    }
    return holders;
}

Result<> wait_for_program_exit(std::uint32_t pid, const fs::path& install_folder, const InstallTimings& timings,
                               const fs::path& updates_dir) {
    const auto deadline = Clock::now() + timings.exit_wait;
    while (true) {
        auto processes = list_processes();
        if (!processes) return fail(processes.error());
        // Starts that wait while one finishes run from the install folder, and end once it is done.
        const std::set<pid_t> waiting =
            updates_dir.empty() ? std::set<pid_t>{} : lock_holders(updates_dir / kWaitingStartsLock);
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
            if (process.executable.empty() || process.pid == ::getpid() || waiting.contains(process.pid)) continue;
            if (path_starts_with(process.executable, install_folder)) {
                running = true;
                break;
            }
        }
        if (!running) return {};
        if (Clock::now() >= deadline) return fail(kProgramStillRunning);
        std::this_thread::sleep_for(timings.exit_poll);
    }
}

Result<FolderRecords> read_folder_records(const fs::path& install, const fs::path& updates_dir) {
    FolderRecords found;
    auto slot = read_install_journal(updates_dir);
    if (!slot) return fail(slot.error());
    found.slot = std::move(*slot);
    auto mark = read_unchecked_mark(updates_dir, install);
    if (!mark) return fail(mark.error());
    found.mark = std::move(*mark);
    if (found.slot.state == JournalRead::State::Record) {
        auto named = disk::canonical_place(found.slot.journal.install);
        if (!named && named.error().cause() != ErrorCause::MissingFile) {
            return fail(disk::step_failed("无法读取安装目录", named.error()));
        }
        found.slot_ours = named && *named == install;
        if (!found.slot_ours) {
            log::warn(kLogTarget, "an unfinished installation of another folder is left alone",
                      {{"record_install", found.slot.journal.install.string()}, {"install", install.string()}});
        }
    } else if (found.slot.state == JournalRead::State::Damaged) {
        // A damaged record names no folder: it is this folder's when this folder has a version
        // waiting for its health run, or, where no folder has one (a record of a program that
        // marked nothing), when this installation has a backup beside it.
        if (found.mark.state != MarkRead::State::None) {
            found.slot_tied = true;
        } else {
            auto marked = unchecked_marks(updates_dir);
            if (!marked) return fail(marked.error());
            if (marked->empty()) {
                auto manifest = disk::look(install / "bundle.json");
                if (!manifest) return fail(disk::step_failed("无法读取已安装程序的清单", manifest.error()));
                if (*manifest != disk::Kind::Absent) {
                    auto beside = backup_beside(install);
                    if (!beside) return fail(beside.error());
                    found.slot_tied = *beside;
                }
            }
        }
        if (!found.slot_tied) {
            log::warn(kLogTarget, "a damaged installation record is left alone: it is not this folder's",
                      {{"install", install.string()}});
        }
    }
    return found;
}

Result<FolderOutcome> finish_folder(const fs::path& install, const FolderRecords& records, const fs::path& updates_dir,
                                    const InstallTimings& timings) {
    log::info(kLogTarget, "finishing an interrupted installation", {{"install", install.string()}});
    if (records.slot_ours) {
        InstallJournal journal = records.slot.journal;
        journal.install = install;
        auto resumed = Unfinished(journal, updates_dir, timings, true).settle();
        if (!resumed) return fail(resumed.error());
        return FolderOutcome{*resumed, std::nullopt};
    }
    if (records.mark.state == MarkRead::State::Mark) {
        const UncheckedMark& mark = records.mark.mark;
        auto unchecked = holds_unchecked(records.mark, install);
        if (!unchecked) return fail(unchecked.error());
        Resumed resumed = Resumed::Nothing;
        auto held = version_in(install);
        if (!held) return fail(held.error());
        if (!*unchecked && held->version && held->version != mark.old_version) {
            // Not what the installation put there: a version the user unpacked is not held back,
            // and the copies the installation left of the versions it replaced go.
            log::info(kLogTarget, "the install folder holds another copy than the one marked unchecked",
                      {{"install", install.string()}, {"version", held->version.value_or("")}});
            remove_replaced_installation(install, mark.uuid, updates_dir);
            if (auto cleared = clear_unchecked_mark(updates_dir, install); !cleared) return fail(cleared.error());
        } else {
            InstallJournal journal{mark.old_version, mark.new_version, install, mark.uuid, Health::Unknown, {}};
            auto settled = Unfinished(journal, updates_dir, timings, false).settle();
            if (!settled) {
                // A rollback is an outcome too (the mark is gone then): the damaged record is
                // done with.
                auto marked = disk::look(mark_path(updates_dir, install));
                if (records.slot_tied && marked && *marked == disk::Kind::Absent) {
                    if (auto aside = set_damaged_journal_aside(updates_dir); !aside) return fail(aside.error());
                }
                return fail(settled.error());
            }
            resumed = *settled;
        }
        std::optional<std::string> notice;
        if (records.slot_tied) {
            if (auto aside = set_damaged_journal_aside(updates_dir); !aside) return fail(aside.error());
            auto now = version_in(install);
            notice = damaged_record_lead(updates_dir) + "；当前安装的版本 " +
                     (now && now->version ? *now->version : mark.old_version) + " 能正常启动";
        }
        return FolderOutcome{resumed, notice};
    }
    // A damaged mark of this folder, or a damaged record tied to it: the folders decide.
    auto decided =
        settle_without_record(install, updates_dir, timings,
                              {.record = records.slot_tied, .mark = records.mark.state == MarkRead::State::Damaged});
    if (!decided) return fail(decided.error());
    return FolderOutcome{Resumed::Nothing, std::move(*decided)};
}

Result<bool> may_open(const fs::path& install, const fs::path& updates_dir) {
    auto mark = read_unchecked_mark(updates_dir, install);
    if (!mark) return fail(mark.error());
    auto unchecked = holds_unchecked(*mark, install);
    if (!unchecked) return fail(unchecked.error());
    if (*unchecked) return false;
    auto held = version_in(install);
    if (!held) return fail(held.error());
    if (!held->version) return false;
    auto slot = read_install_journal(updates_dir);
    if (!slot) return fail(slot.error());
    if (slot->state != JournalRead::State::Record) return true;
    const InstallJournal& journal = slot->journal;
    auto named = disk::canonical_place(journal.install);
    if (!named || *named != install) return true;
    return held->version != journal.new_version || journal.health == Health::Passed;
}

Result<> sweep_leftovers(const fs::path& updates_dir, const fs::path& install) {
    // Each was whole, or held no version, when its removal began; what is left of it goes.
    auto listed = disk::look(leftovers_path(updates_dir));
    if (!listed) return fail(disk::step_failed("无法读取待清理目录的记录", listed.error()));
    if (*listed != disk::Kind::Absent) {
        std::vector<fs::path> kept;
        for (const fs::path& folder : read_leftovers(updates_dir)) {
            if (auto removed = disk::remove_tree(folder); !removed) {
                log::warn(kLogTarget, "could not remove a folder left by an earlier installation",
                          {{"path", folder.string()}, {"error", removed.error().full_text()}});
                kept.push_back(folder);
                continue;
            }
            log::info(kLogTarget, "removed a folder left by an earlier installation", {{"path", folder.string()}});
        }
        if (auto written = write_leftovers(updates_dir, kept); !written) return written;
    }

    // The installations that are unfinished: their update folders are needed. While a record or
    // mark is damaged, which folders it names is unknown.
    std::set<std::string> unfinished;
    bool known = true;
    auto slot = read_install_journal(updates_dir);
    if (!slot) return fail(slot.error());
    if (slot->state == JournalRead::State::Damaged) known = false;
    if (slot->state == JournalRead::State::Record) unfinished.insert(slot->journal.uuid);
    auto marks = unchecked_marks(updates_dir);
    if (!marks) return fail(marks.error());
    for (const auto& mark : *marks) {
        if (mark.state != MarkRead::State::Mark) known = false;
        unfinished.insert(mark.mark.uuid);
    }

    // What a removal cut short left (a copy shown whole, or one that held no version, when its
    // removal began), and update folders of installations cut short before they were recorded
    // that hold no whole version.
    std::error_code ec;
    fs::directory_iterator it(install.parent_path(), ec);
    if (ec) return fail(disk::step_failed("无法列出安装目录旁的备份", errno_error(ec)));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path folder = it->path();
        const std::string name = folder.filename().string();
        bool spent = name.starts_with(kRemovingPrefix);
        if (known && name.starts_with(".tavrik-tools-update-") &&
            !unfinished.contains(name.substr(std::string_view(".tavrik-tools-update-").size()))) {
            auto inside = version_in(folder / kBundleRoot);
            spent = inside && !inside->version;
        }
        if (!spent) continue;
        if (auto removed = disk::remove_tree(folder); !removed) {
            log::warn(kLogTarget, "could not remove a folder left by an earlier installation",
                      {{"path", folder.string()}, {"error", removed.error().full_text()}});
            continue;
        }
        log::info(kLogTarget, "removed a folder left by an earlier installation", {{"path", folder.string()}});
    }
    if (ec) return fail(disk::step_failed("无法列出安装目录旁的备份", errno_error(ec)));
    return {};
}

Result<Resumed> finish_unfinished_installation(InstallJournal& journal, const fs::path& updates_dir,
                                               const InstallTimings& timings) {
    log::info(kLogTarget, "finishing an interrupted installation",
              {{"old_version", journal.old_version},
               {"new_version", journal.new_version},
               {"install", journal.install.string()},
               {"uuid", journal.uuid}});
    // The folders of the installation are beside the folder itself, not beside a link to it.
    auto install = disk::canonical_place(journal.install);
    if (!install) return fail(disk::step_failed("无法读取安装目录", install.error()));
    journal.install = *install;
    return Unfinished(journal, updates_dir, timings, true).settle();
}

Result<std::string> settle_without_record(const fs::path& install_folder, const fs::path& updates_dir,
                                          const InstallTimings& timings, DamagedRecords damaged) {
    log::warn(kLogTarget, "the record of an unfinished installation is damaged, deciding from the folders",
              {{"install", install_folder.string()}});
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
    // Once decided, the damaged record is kept beside install.log and a damaged mark goes.
    auto set_aside = [&]() -> Result<> {
        if (damaged.record) {
            if (auto aside = set_damaged_journal_aside(updates_dir); !aside) return aside;
        }
        if (damaged.mark) return clear_unchecked_mark(updates_dir, install_folder);
        return {};
    };
    const std::string lead = damaged.record ? damaged_record_lead(updates_dir) : std::string(kDamagedMark);
    // The reason a failure gives, without the lead's note of where the record went.
    const std::string reason = damaged.record ? "安装进度记录已损坏" : std::string(kDamagedMark);

    if (!installed->exists) {
        // Cut between two renames: a whole backup goes in its place, and is checked as any
        // installed version.
        auto backup = backup_other_than(std::nullopt);
        if (!backup) return fail(reason + "，安装目录不存在，且找不到可恢复的备份");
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
            if (auto aside = set_aside(); !aside) return fail(aside.error());
            log::info(kLogTarget, "installed version passed its health run", {{"version", *installed->version}});
            // What is installed stays: the whole backups beside it are no longer needed, nor the
            // update folders of their installations once empty.
            for (const auto& [backup, version] : *backups) {
                if (!remove_spent_folder(backup)) note_leftover(updates_dir, backup);
                const std::string uuid = backup.filename().string().substr(std::string(".tavrik-tools-backup-").size());
                const fs::path update = install_folder.parent_path() / (".tavrik-tools-update-" + uuid);
                auto there = disk::look(update);
                auto inside = version_in(update / kBundleRoot);
                if (there && *there != disk::Kind::Absent && inside && !inside->version &&
                    !remove_spent_folder(update)) {
                    note_leftover(updates_dir, update);
                }
            }
            return lead + "；已重新检查当前安装的版本 " + *installed->version + "，它能正常启动";
        }
        log::warn(kLogTarget, "installed version failed its health run",
                  {{"version", *installed->version}, {"error", (*verdict)->full_text()}});
        failure = "当前安装的版本 " + *installed->version + " 未通过启动检查";
    }

    // What is installed does not start: a whole backup of another version goes back.
    auto backup = backup_other_than(installed->version);
    if (!backup) return fail(reason + "，" + failure + "，" + kNoBackupToRestore);
    if (auto gone = wait_for_program_exit(0, install_folder, timings, updates_dir); !gone) {
        return fail(Error(kProgramsStillRunning).caused_by(gone.error()));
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
    if (auto aside = set_aside(); !aside) return fail(aside.error());
    // Something failed: the user reads it as the failure it is.
    return fail(lead + "；" + failure + "，已恢复备份的版本 " + backup->second);
}

Result<> install_staged_update(const InstallRequest& request) {
    auto staging = disk::canonical(request.staging);
    if (!staging) return fail(disk::step_failed("无法读取更新暂存目录", staging.error()));
    auto updates = disk::canonical(request.updates_dir);
    if (!updates) return fail(disk::step_failed("无法读取更新暂存目录", updates.error()));
    if (*staging != *updates / "pending") return fail("更新暂存目录无效");

    // What shows the package damaged (it can never be installed) is told to the caller; a read
    // that fails otherwise cannot tell.
    auto damaged = [&](Error error) -> Result<> {
        if (request.package_damaged != nullptr) *request.package_damaged = true;
        return fail(std::move(error));
    };
    auto says_damaged = [](const Error& error) {
        return error.cause() == ErrorCause::MissingFile || error.message() == kFileTooLarge ||
               error.message() == kWrongFileType;
    };
    auto text = read_file_limited(*staging / "latest.json", kManifestLimit);
    if (!text && says_damaged(text.error())) return damaged(disk::step_failed("无法读取更新清单", text.error()));
    if (!text) return fail(disk::step_failed("无法读取更新清单", text.error()));
    auto manifest = verify_signed_manifest(*text, request.public_key_hex);
    if (!manifest) return damaged(manifest.error());
    if (!is_newer_than(manifest->version, request.running_version)) return {};
    // A rejection that cannot be read is no "no rejection": the package waits for a run that
    // can tell.
    auto rejected = read_file_if_present(*updates / "rejected", kManifestLimit);
    if (!rejected) return fail(disk::step_failed("无法读取被拒绝的版本记录", rejected.error()));
    if (*rejected && **rejected == manifest->version) return {};

    const Asset* asset = platform_asset(*manifest);
    if (asset == nullptr) return damaged(Error("缺少当前平台的更新包"));
    auto digest = hash_file_limited(*staging / "bundle.zip", kBundleZipLimit);
    if (!digest && says_damaged(digest.error())) return damaged(disk::step_failed("无法读取更新包", digest.error()));
    if (!digest) return fail(disk::step_failed("无法读取更新包", digest.error()));
    if (digest->size != asset->size || digest->sha256 != asset->sha256) return damaged(Error("安装前更新包校验失败"));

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
    if (auto recordable = check_recordable(*install); !recordable) return recordable;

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

    // Whatever stops it, the update folder is dealt with below.
    auto result = guarded("installation", [&] { return replace_installation(job); });
    // While the installation is unfinished (its mark is there) the update folder may hold a
    // version; finishing it clears the folder. What cannot be looked at stays; what cannot be
    // removed is kept for the next run.
    auto marked = disk::look(mark_path(request.updates_dir, job.install));
    auto unpacked = disk::look(job.update_folder / kBundleRoot);
    if (marked && unpacked && (*marked == disk::Kind::Absent || *unpacked == disk::Kind::Absent)) {
        auto there = disk::look(job.update_folder);
        if (there && *there != disk::Kind::Absent && !remove_spent_folder(job.update_folder)) {
            note_leftover(request.updates_dir, job.update_folder);
        }
    }
    return result;
}

}  // namespace tavrik::updates

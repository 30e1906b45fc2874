#include "updates/install.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <thread>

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

// Checks the unpacked tree against its own bundle.json; returns that manifest.
Result<Bundle> check_new_tree(const fs::path& new_folder, const Manifest& manifest) {
    auto bundle = read_bundle_manifest(new_folder);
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
    if (!disk::is_regular_file(new_folder / *entry)) return fail("应用包缺少主程序");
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
    if (disk::exists(new_folder / *kept_entry)) return fail("更新包入口文件名冲突");
    std::error_code ec;
    fs::rename(new_folder / *new_entry, new_folder / *kept_entry, ec);
    if (ec) return fail(disk::system_error(ec));
    record->path = installed_entry;
    bundle.entry = installed_entry;
    return files::replace_file(new_folder / "bundle.json", bundle_manifest_json(bundle));
}

// Runs the installed program once in health mode with `staging`/probe as its data directory.
// Waits on the child's end (a pid file descriptor) rather than polling, up to the limit.
Result<> run_health_check(const fs::path& staging, const fs::path& install, const std::string& version,
                          const InstallTimings& timings) {
    const fs::path probe = staging / "probe";
    if (disk::exists(probe)) {
        if (auto removed = disk::remove_tree(probe); !removed) return removed;
    }
    if (::mkdir(probe.c_str(), 0700) != 0) return fail(disk::step_error("无法创建启动检查目录", errno));
    auto bundle = read_bundle_manifest(install);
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
    if (!child) return fail(child.error());
    const ChildEnd end(child->pid());
    const auto deadline = Clock::now() + timings.probe_limit;
    while (true) {
        auto status = child->try_wait();
        if (!status) return fail(status.error());
        if (*status) {
            const bool ready = disk::is_regular_file(probe / "ready");
            if ((*status)->success() && ready) return {};
            // The user is told that the check failed; how it ended is for install.log.
            log::warn(kLogTarget, "update health run failed",
                      {{"status", (*status)->text()}, {"ready", ready ? "present" : "missing"}});
            return fail("新版启动检查失败");
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        end.wait(end.watching() ? deadline - now : std::min<Clock::duration>(deadline - now, timings.probe_poll));
    }
    if (auto killed = child->kill(); !killed)
        return fail(Error("新版启动检查超时且无法终止").caused_by(killed.error()));
    (void)child->wait();
    return fail("新版启动检查超时");
}

// Puts the old version at `old_folder` back in place of a new one that failed `failure`:
// waits for the new version's processes, swaps, rejects the version, removes the failed tree.
Result<> put_old_version_back(const InstallJournal& journal, const fs::path& old_folder, const fs::path& updates_dir,
                              const InstallTimings& timings, const Error& failure) {
    if (auto gone = wait_for_program_exit(0, journal.install, timings); !gone) {
        return fail(Error("新版进程未退出，旧版备份已保留").caused_by(gone.error()));
    }
    auto failed_at = restore_previous_version(journal.install, old_folder, journal.failed_folder());
    if (!failed_at) return fail(failed_at.error());
    if (auto written = files::replace_file(updates_dir / "rejected", journal.version); !written) {
        return fail(written.error());
    }
    if (auto removed = remove_verified_installation(*failed_at); !removed) {
        log::warn(kLogTarget, "failed bundle retained", {{"cleanup", removed.error().full_text()}});
    }
    // The old version is back and the new one rejected: the installation has its outcome.
    if (auto cleared = clear_install_journal(updates_dir); !cleared) {
        log::warn(kLogTarget, "could not clear the installation record", {{"error", cleared.error().full_text()}});
    }
    return fail("更新失败，已恢复旧版：" + failure.full_text());
}

// The new version passed its health run: the old one goes when it is unchanged.
void keep_new_version(const fs::path& old_folder, const fs::path& updates_dir) {
    if (auto removed = remove_verified_installation(old_folder); !removed) {
        log::warn(kLogTarget, "failed to clean update backup",
                  {{"error", removed.error().full_text()}, {"path", old_folder.string()}});
    }
    if (auto cleared = clear_install_journal(updates_dir); !cleared) {
        log::warn(kLogTarget, "could not clear the installation record", {{"error", cleared.error().full_text()}});
    }
}

Result<> replace_installation(const Installation& job) {
    if (auto unpacked = unpack_bundle(job.staging / "bundle.zip", job.update_folder); !unpacked) return unpacked;
    const fs::path new_folder = job.update_folder / kBundleRoot;
    auto bundle = check_new_tree(new_folder, job.manifest);
    if (!bundle) return fail(bundle.error());
    if (auto kept = keep_installed_entry(new_folder, *bundle, job.installed.entry); !kept) return kept;
    auto entry = safe_bundle_path(bundle->entry);
    if (!entry) return fail(entry.error());
    if (::chmod((new_folder / *entry).c_str(), 0755) != 0) return fail(disk::step_error("无法设置主程序权限", errno));
    if (auto synced = disk::fsync_folders(job.update_folder, "无法将新版本写入磁盘"); !synced) return synced;

    if (auto gone = wait_for_program_exit(job.request.pid, job.install, job.request.timings); !gone) return gone;
    // From the swap until the health run's outcome is acted on, the record tells a later
    // helper that this installation is unfinished.
    const InstallJournal journal{job.manifest.version, job.install, job.uuid};
    if (auto recorded = write_install_journal(job.request.updates_dir, journal); !recorded) return recorded;
    if (auto swapped = swap_install_folder(job.install, new_folder, job.backup_folder); !swapped) {
        // Unless the move back failed too, the old version is in place and nothing is unfinished.
        if (swapped.error().message() != kSwapRestoreFailed) (void)clear_install_journal(job.request.updates_dir);
        return swapped;
    }

    auto healthy = run_health_check(job.staging, job.install, job.manifest.version, job.request.timings);
    if (!healthy) {
        return put_old_version_back(journal, job.backup_folder, job.request.updates_dir, job.request.timings,
                                    healthy.error());
    }
    keep_new_version(job.backup_folder, job.request.updates_dir);
    return {};
}

bool is_newer_than_running(const std::string& version) {
    auto parsed = SemVer::parse(version);
    return parsed && *parsed > *SemVer::parse(kProgramVersion);
}

}  // namespace

std::vector<ProcessEntry> list_processes(const fs::path& proc_root) {
    std::vector<ProcessEntry> processes;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(proc_root, ec)) {
        const std::string name = item.path().filename().string();
        pid_t pid = 0;
        const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parsed != std::errc() || end != name.data() + name.size()) continue;
        std::error_code link_ec;
        fs::path executable = fs::read_symlink(item.path() / "exe", link_ec);
        processes.push_back({pid, link_ec ? fs::path() : executable});
    }
    return processes;
}

Result<> wait_for_program_exit(std::uint32_t pid, const fs::path& install_folder, const InstallTimings& timings) {
    const auto deadline = Clock::now() + timings.exit_wait;
    while (true) {
        bool running = false;
        for (const auto& process : list_processes()) {
            if (pid != 0 && static_cast<std::uint32_t>(process.pid) == pid) {
                running = true;
                break;
            }
            if (process.executable.empty()) continue;
            auto executable = disk::canonical(process.executable);
            if (executable && path_starts_with(*executable, install_folder)) {
                running = true;
                break;
            }
        }
        if (!running) return {};
        if (Clock::now() >= deadline) return fail("主程序或辅助进程未退出，已取消安装");
        std::this_thread::sleep_for(timings.exit_poll);
    }
}

Result<Resumed> finish_unfinished_installation(const fs::path& updates_dir, const InstallTimings& timings) {
    auto record = read_install_journal(updates_dir);
    if (!record) {
        // A record that cannot be read names no folders to act on: drop it, leave the folders.
        log::warn(kLogTarget, "unreadable installation record dropped", {{"error", record.error().full_text()}});
        if (auto cleared = clear_install_journal(updates_dir); !cleared) return fail(cleared.error());
        return Resumed::Nothing;
    }
    if (!*record) return Resumed::Nothing;
    const InstallJournal& journal = **record;
    log::info(kLogTarget, "finishing an interrupted installation",
              {{"version", journal.version}, {"install", journal.install.string()}});

    // The old version is in the backup folder, or still in the update folder when the helper
    // ended between the two renames of the swap.
    auto holds = [](const fs::path& folder, const std::string& version) {
        auto bundle = read_bundle_manifest(folder);
        return bundle && bundle->version == version;
    };
    std::optional<fs::path> old_folder;
    for (const fs::path& candidate : {journal.backup_folder(), journal.update_folder() / kBundleRoot}) {
        if (holds(candidate, kProgramVersion)) {
            old_folder = candidate;
            break;
        }
    }

    // A swap by two renames that ended between them leaves no install folder.
    if (!disk::exists(journal.install) && old_folder) {
        if (auto moved = move_folder(*old_folder, journal.install); !moved) {
            return fail(Error("无法恢复旧版本，备份已保留").caused_by(moved.error()));
        }
        old_folder.reset();
    }

    if (holds(journal.install, journal.version) && journal.version != kProgramVersion) {
        // The new version is installed and its health run never decided: run it now.
        const fs::path staging = updates_dir / "pending";
        if (auto made = files::create_dirs(staging); !made) return fail(made.error());
        auto healthy = run_health_check(staging, journal.install, journal.version, timings);
        if (healthy) {
            if (old_folder) {
                keep_new_version(*old_folder, updates_dir);
            } else if (auto cleared = clear_install_journal(updates_dir); !cleared) {
                return fail(cleared.error());
            }
            (void)disk::remove_tree(journal.update_folder());
            log::info(kLogTarget, "interrupted installation passed its health run", {{"version", journal.version}});
            return Resumed::Finished;
        }
        if (!old_folder) return fail(Error("无法恢复旧版本，备份已保留").caused_by(healthy.error()));
        auto restored = put_old_version_back(journal, *old_folder, updates_dir, timings, healthy.error());
        (void)disk::remove_tree(journal.update_folder());
        return fail(restored.error());
    }

    // The old version is in place: the installation never got past its swap, or its rollback
    // had moved the folders back. What is left of the new version goes; a later installation
    // starts afresh.
    for (const fs::path& leftover : {journal.backup_folder(), journal.failed_folder()}) {
        if (disk::exists(leftover) && holds(leftover, journal.version)) {
            if (auto removed = remove_verified_installation(leftover); !removed) {
                log::warn(kLogTarget, "failed bundle retained", {{"cleanup", removed.error().full_text()}});
            }
        }
    }
    if (disk::exists(journal.update_folder())) {
        if (auto removed = disk::remove_tree(journal.update_folder()); !removed) {
            log::warn(kLogTarget, "failed to clean update staging", {{"error", removed.error().full_text()}});
        }
    }
    if (auto cleared = clear_install_journal(updates_dir); !cleared) return fail(cleared.error());
    return Resumed::OldVersionInPlace;
}

Result<> install_staged_update(const InstallRequest& request) {
    auto staging = disk::canonical(request.staging);
    if (!staging) return fail(staging.error());
    auto updates = disk::canonical(request.updates_dir);
    if (!updates) return fail(updates.error());
    if (*staging != *updates / "pending") return fail("更新暂存目录无效");

    auto text = read_file_limited(*staging / "latest.json", kManifestLimit);
    if (!text) return fail(text.error());
    auto manifest = verify_signed_manifest(*text, request.public_key_hex);
    if (!manifest) return fail(manifest.error());
    if (!is_newer_than_running(manifest->version)) return {};
    if (auto rejected = files::read_file(*updates / "rejected"); rejected && *rejected == manifest->version) return {};

    const Asset* asset = platform_asset(*manifest);
    if (asset == nullptr) return fail("缺少当前平台的更新包");
    auto digest = hash_file_limited(*staging / "bundle.zip", kBundleZipLimit);
    if (!digest) return fail(digest.error());
    if (digest->size != asset->size || digest->sha256 != asset->sha256) return fail("安装前更新包校验失败");

    auto install = disk::canonical(request.install);
    if (!install) return fail(install.error());
    auto installed = read_bundle_manifest(*install);
    if (!installed) return fail(installed.error());
    // The staged version already installed: a helper ended after the installation had its
    // outcome and before it removed the package.
    if (installed->version == manifest->version) return {};
    if (installed->version != kProgramVersion) return fail("安装目录版本已改变");
    auto updates_again = disk::canonical(request.updates_dir);
    if (!updates_again) return fail(updates_again.error());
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
    // After a swap whose move back failed too, the update folder holds the old version.
    const bool holds_old_version = !result && result.error().message() == kSwapRestoreFailed;
    if (!holds_old_version) {
        if (auto removed = disk::remove_tree(job.update_folder); !removed) {
            log::warn(kLogTarget, "failed to clean update staging", {{"error", removed.error().full_text()}});
        }
    }
    return result;
}

}  // namespace tavrik::updates

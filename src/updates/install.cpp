#include "updates/install.h"

#include <sys/stat.h>
#include <unistd.h>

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
#include "updates/unpack.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTarget = "tavrik::updates";

// What one installation works with.
struct Installation {
    const InstallRequest& request;
    fs::path staging;        // canonical
    fs::path install;        // canonical
    fs::path update_folder;  // .tavrik-tools-update-<uuid>
    fs::path backup_folder;
    fs::path failed_folder;
    Manifest manifest;
    Bundle installed;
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

Result<> run_health_check(const Installation& job) {
    const fs::path probe = job.staging / "probe";
    if (disk::exists(probe)) {
        if (auto removed = disk::remove_tree(probe); !removed) return removed;
    }
    if (::mkdir(probe.c_str(), 0700) != 0) return fail(errno_error(errno));
    auto bundle = read_bundle_manifest(job.install);
    if (!bundle) return fail(bundle.error());
    auto entry = safe_bundle_path(bundle->entry);
    if (!entry) return fail(entry.error());

    process::Command command{
        .program = job.install / *entry,
        .args = {"--update-health", job.manifest.version},
        .working_dir = job.install,
        .env = {{"TAVRIK_DATA_DIR", probe.string()}, {"QT_QPA_PLATFORM", std::string("offscreen")}},
    };
    auto child = process::Child::start(command);
    if (!child) return fail(child.error());
    const auto deadline = Clock::now() + job.request.timings.probe_limit;
    while (true) {
        auto status = child->try_wait();
        if (!status) return fail(status.error());
        if (*status) {
            if ((*status)->success() && disk::is_regular_file(probe / "ready")) return {};
            return fail(Error("新版启动检查失败").caused_by((*status)->text()));
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(job.request.timings.probe_poll);
    }
    if (auto killed = child->kill(); !killed)
        return fail(Error("新版启动检查超时且无法终止").caused_by(killed.error()));
    (void)child->wait();
    return fail("新版启动检查超时");
}

Result<> roll_back(const Installation& job, const Error& failure) {
    if (auto gone = wait_for_program_exit(0, job.install, job.request.timings); !gone) {
        return fail(Error("新版进程未退出，旧版备份已保留").caused_by(gone.error()));
    }
    auto failed_at = restore_previous_version(job.install, job.backup_folder, job.failed_folder);
    if (!failed_at) return fail(failed_at.error());
    if (auto written = files::replace_file(job.request.updates_dir / "rejected", job.manifest.version); !written) {
        return fail(written.error());
    }
    if (auto removed = remove_verified_installation(*failed_at); !removed) {
        log::warn(kTarget, "failed bundle retained", {{"cleanup", removed.error().full_text()}});
    }
    return fail("更新失败，已恢复旧版：" + failure.full_text());
}

Result<> replace_installation(const Installation& job) {
    if (auto unpacked = unpack_bundle(job.staging / "bundle.zip", job.update_folder); !unpacked) return unpacked;
    const fs::path new_folder = job.update_folder / kBundleRoot;
    auto bundle = check_new_tree(new_folder, job.manifest);
    if (!bundle) return fail(bundle.error());
    if (auto kept = keep_installed_entry(new_folder, *bundle, job.installed.entry); !kept) return kept;
    auto entry = safe_bundle_path(bundle->entry);
    if (!entry) return fail(entry.error());
    if (::chmod((new_folder / *entry).c_str(), 0755) != 0) return fail(errno_error(errno));
    if (auto synced = disk::fsync_folders(job.update_folder); !synced) return synced;

    if (auto gone = wait_for_program_exit(job.request.pid, job.install, job.request.timings); !gone) return gone;
    if (auto swapped = swap_install_folder(job.install, new_folder, job.backup_folder); !swapped) return swapped;

    if (auto healthy = run_health_check(job); !healthy) return roll_back(job, healthy.error());
    if (auto removed = remove_verified_installation(job.backup_folder); !removed) {
        log::warn(kTarget, "failed to clean update backup",
                  {{"error", removed.error().full_text()}, {"path", job.backup_folder.string()}});
    }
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
                     std::move(*manifest),
                     std::move(*installed)};
    if (::mkdir(job.update_folder.c_str(), 0755) != 0) {
        return fail(Error("无法写入安装目录，请检查权限").caused_by(errno_error(errno)));
    }
    (void)disk::fsync_path(parent);

    auto result = replace_installation(job);
    // After a swap whose move back failed too, the update folder holds the old version.
    const bool holds_old_version = !result && result.error().message() == kSwapRestoreFailed;
    if (!holds_old_version) {
        if (auto removed = disk::remove_tree(job.update_folder); !removed) {
            log::warn(kTarget, "failed to clean update staging", {{"error", removed.error().full_text()}});
        }
    }
    return result;
}

}  // namespace tavrik::updates

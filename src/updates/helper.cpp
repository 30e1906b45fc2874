#include "updates/helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/data_dir.h"
#include "core/error_text.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text_trim.h"
#include "updates/bundle.h"
#include "updates/constants.h"
#include "updates/disk.h"
#include "updates/guarded.h"
#include "updates/install.h"
#include "updates/journal.h"
#include "updates/manifest.h"
#include "updates/marks.h"
#include "updates/path_text.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

namespace {

Result<std::uint32_t> parse_process_id(const std::string& text) {
    if (!text::is_valid_utf8(text)) return fail("无效的进程 ID");
    std::uint32_t pid = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, pid);
    if (text.empty()) return fail("cannot parse integer from empty string");
    if (ec == std::errc::result_out_of_range) return fail("number too large to fit in target type");
    if (ec != std::errc() || ptr != end) return fail("invalid digit found in string");
    return pid;
}

// Whether the helper has work: a staged manifest in `pending` or, failing that, in
// `previous`; what is left of a package whose removal was cut short; an installation of this
// program's folder that is unfinished (the record, unless it names another folder, or the
// folder's mark); folders that an earlier installation could not remove. A look that cannot
// tell is an error, not "nothing waits".
Result<bool> helper_has_work(const UpdateSettings& settings) {
    const fs::path updates = updates_dir();
    auto waits = [](const fs::path& path, bool as_folder) -> Result<bool> {
        auto kind = disk::look(path);
        if (!kind) return fail(disk::step_failed("无法检查待安装的更新", kind.error()));
        return *kind == (as_folder ? disk::Kind::Folder : disk::Kind::File);
    };
    // A package folder without its manifest is what a removal cut short leaves: the helper
    // clears it.
    for (const fs::path& package : {updates / "pending", updates / "previous"}) {
        auto folder = waits(package, true);
        if (!folder || *folder) return folder;
    }
    auto leftovers = waits(updates / "leftovers.json", false);
    if (!leftovers || *leftovers) return leftovers;
    auto executable = disk::canonical(settings.executable);
    if (!executable) return fail(disk::step_failed("无法确定程序所在的目录", executable.error()));
    auto found = read_folder_records(executable->parent_path(), updates);
    if (!found) return fail(found.error());
    return found->unfinished();
}

// Takes a lock, waiting as long as another holder keeps it.
Result<files::FileLock> lock_waiting(std::string_view name) {
    auto lock = open_lock_file(name);
    if (!lock) return fail(lock.error());
    if (auto locked = lock->lock_exclusive(); !locked) {
        return fail(disk::step_failed("无法锁定更新锁文件 " + updates_file(name), locked.error()));
    }
    return std::move(*lock);
}

// Copies the running program to tools-updates/update-helper and starts it detached for the
// install folder, its outputs appended to install.log.
Result<> start_helper(const UpdateSettings& settings, const fs::path& install_folder) {
    // A fresh file under the old name: an older helper may still be running from it.
    const fs::path helper = updates_dir() / "update-helper";
    const std::string copy_step = "无法准备更新辅助程序 " + updates_file("update-helper");
    // A folder at its place is named as what it is; anything else there is replaced.
    auto there = disk::look(helper);
    if (!there) return fail(disk::step_failed(copy_step, there.error()));
    if (*there == disk::Kind::Folder) {
        return fail(disk::step_failed(copy_step, Error("a folder").with_cause(ErrorCause::NotRegularFile)));
    }
    if (auto copied = files::replace_file_with_copy(helper, settings.executable, 0755); !copied) {
        return fail(disk::step_failed(copy_step, copied.error()));
    }
    process::Command command{
        .program = helper,
        .args = {"--update-helper", install_folder.string(), std::to_string(::getpid())},
        .working_dir = updates_dir(),
        .env = {},
    };
    auto log = files::open_regular(updates_dir() / "install.log", files::Access::Append);
    if (!log) return fail(disk::step_failed("无法打开安装日志 " + updates_file("install.log"), log.error()));
    auto started = process::start_detached(command, log->get());
    if (!started) return fail(disk::step_failed("无法启动更新辅助程序", started.error()));
    return {};
}

}  // namespace

fs::path updates_dir() { return data_dir() / "tools-updates"; }

std::string updates_file(std::string_view name) { return shown_path(updates_dir() / std::string(name)); }

Result<files::FileLock> open_lock_file(std::string_view name) {
    auto lock = files::FileLock::open(updates_dir() / std::string(name));
    if (!lock) return fail(disk::step_failed("无法打开更新锁文件 " + updates_file(name), lock.error()));
    return lock;
}

std::string recorded_text(const Error& error) {
    std::string text = chinese_text(error);
    // Read back only when it is UTF-8: a path in another encoding is shown escaped.
    return shown_text(text.empty() ? user_text("更新安装失败", error) : text);
}

Result<> record_failed_installation(const Error& error, const std::optional<std::string>& notice) {
    log::error(kLogTarget, "update installation failed", {{"error", error.full_text()}});
    const std::string text = notice ? shown_text(*notice) + "；" + recorded_text(error) : recorded_text(error);
    if (auto written = files::replace_file(updates_dir() / "last-error.txt", text); !written) {
        return fail(written.error());
    }
    return {};
}

// After a successful installation no earlier failure is worth showing, and the package goes.
// The manifest goes first: a helper that ends while the folder is being removed leaves a
// folder without one, which the next helper clears instead of trying to install it.
Result<> clear_installed_package(const std::optional<std::string>& notice) {
    const fs::path record = updates_dir() / "last-error.txt";
    std::error_code ec;
    fs::remove(record, ec);
    if (notice) {
        if (auto written = record_update_notice(*notice); !written) return fail(written.error());
    }
    return remove_package(updates_dir() / "pending");
}

Result<> remove_package(const fs::path& package) {
    if (::unlink((package / "latest.json").c_str()) != 0 && errno != ENOENT) {
        return fail(disk::step_error("无法删除已安装的更新包", errno));
    }
    if (auto removed = disk::remove_tree(package); !removed) {
        return fail(disk::step_failed("无法删除已安装的更新包", removed.error()));
    }
    return {};
}

Result<> clear_spent_packages(const fs::path& install, const std::optional<std::string>& notice,
                              const UpdateSettings& settings) {
    std::error_code ec;
    fs::remove(updates_dir() / "last-error.txt", ec);
    if (notice) {
        if (auto written = record_update_notice(*notice); !written) return fail(written.error());
    }
    auto installed = read_bundle_manifest_of(install, "无法读取已安装程序的清单");
    for (const fs::path& package : {updates_dir() / "pending", updates_dir() / "previous"}) {
        auto there = disk::look(package);
        if (!there) return fail(disk::step_failed("无法检查待安装的更新", there.error()));
        if (*there == disk::Kind::Absent) continue;
        auto text = read_file_if_present(package / "latest.json", kManifestLimit);
        if (!text) return fail(disk::step_failed("无法读取更新清单", text.error()));
        bool spent = !*text;
        if (!spent) {
            // A package of another version stays for the next installation; one whose manifest
            // fails its verification can never be installed.
            auto manifest = verify_signed_manifest(**text, settings.public_key_hex);
            spent = !manifest || (installed && manifest->version == installed->version);
        }
        if (!spent) continue;
        log::info(kLogTarget, "removing a package that is installed, incomplete or damaged",
                  {{"path", package.string()}});
        if (auto removed = remove_package(package); !removed) return removed;
    }
    return {};
}

Result<> record_update_notice(const std::string& text) {
    if (auto written = files::replace_file(updates_dir() / "last-notice.txt", shown_text(text)); !written) {
        return fail(disk::step_failed("无法记录更新提示", written.error()));
    }
    return {};
}

Result<bool> held_by_another(std::string_view name) {
    auto lock = open_lock_file(name);
    if (!lock) return fail(lock.error());
    auto attempt = lock->try_lock_shared();
    if (!attempt) return fail(disk::step_failed("无法锁定更新锁文件 " + updates_file(name), attempt.error()));
    return *attempt == files::FileLock::Attempt::Held;
}

Result<bool> install_in_progress() { return held_by_another("install.lock"); }

Result<> confirm_update_startup() {
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(fs::absolute(data_dir(), ec), ec);
    if (ec) return fail(errno_error(ec));
    std::vector<std::string> parts;
    for (const auto& part : dir) {
        if (!part.empty() && part != "/") parts.push_back(part.string());
    }
    const bool ends_with_probe = parts.size() >= 3 && parts[parts.size() - 3] == "tools-updates" &&
                                 parts[parts.size() - 2] == "pending" && parts.back() == "probe";
    if (!ends_with_probe) return fail("启动检查目录无效");
    return files::replace_file(dir / "ready", "ready");
}

namespace {

// Reads and removes a record shown once at a start: none when missing; `unreadable` with the
// cause when it cannot be read (it stays); when it cannot be removed the text is dropped and
// `unremovable` with the cause is the error (logged).
Result<std::optional<std::string>> read_once(const char* name, const char* unreadable, const char* unremovable) {
    const fs::path path = updates_dir() / name;
    auto kind = disk::look(path);
    if (!kind) return fail(Error(unreadable).caused_by(kind.error()));
    if (*kind == disk::Kind::Absent) return std::optional<std::string>{};
    auto text = files::read_file(path);
    if (!text) return fail(Error(unreadable).caused_by(text.error()));
    if (!text::is_valid_utf8(*text)) return fail(Error(unreadable).caused_by("stream did not contain valid UTF-8"));
    // Shown once means once: a record that cannot be removed would come back at every start,
    // so its text is dropped and the failed removal is the error.
    std::error_code ec;
    if (!fs::remove(path, ec) || ec) {
        const Error removal = ec ? errno_error(ec) : Error("the record vanished while it was read");
        log::warn(kLogTarget, "failed to remove update error record", {{"error", removal.full_text()}});
        return fail(Error(unremovable).caused_by(removal));
    }
    return std::optional<std::string>(std::move(*text));
}

}  // namespace

Result<std::optional<std::string>> read_last_update_error() {
    return read_once("last-error.txt", "无法读取更新错误记录", "无法删除更新错误记录");
}

Result<std::optional<std::string>> read_last_update_notice() {
    return read_once("last-notice.txt", "无法读取更新提示记录", "无法删除更新提示记录");
}

void record_update_error(const Error& error) {
    const fs::path path = updates_dir() / "last-error.txt";
    if (auto written = files::replace_file(path, recorded_text(error)); !written) {
        log::warn(kLogTarget, "failed to record update installation error",
                  {{"write_error", written.error().full_text()}});
    }
}

namespace {

Result<> start_helper_if_needed(const UpdateSettings& settings) {
    auto waits = helper_has_work(settings);
    if (!waits) return fail(waits.error());
    if (!*waits) return {};

    auto spawn_lock = open_lock_file("spawn.lock");
    if (!spawn_lock) return fail(spawn_lock.error());
    auto spawning = spawn_lock->try_lock_exclusive();
    if (!spawning) return fail(disk::step_failed("无法锁定更新锁文件 " + updates_file("spawn.lock"), spawning.error()));
    if (*spawning == files::FileLock::Attempt::Held) return {};
    {
        auto installing = install_in_progress();
        if (!installing) return fail(installing.error());
        if (*installing) return {};
    }

    auto install_folder = check_install_location(settings.executable);
    if (!install_folder) return fail(install_folder.error());
    return start_helper(settings, *install_folder);
}

}  // namespace

Result<> spawn_update_helper(const UpdateSettings& settings) {
    return guarded("starting the update helper", [&]() -> Result<> { return start_helper_if_needed(settings); });
}

namespace {

// Removes what earlier installations left; a failure is for the log, and the next run tries.
void sweep(const fs::path& updates, const fs::path& install) {
    if (auto swept = sweep_leftovers(updates, install); !swept) {
        log::warn(kLogTarget, "could not remove what an earlier installation left",
                  {{"error", swept.error().full_text()}});
    }
}

// Helper mode after its arguments were checked.
Result<HelperOutcome> install_as_helper(const std::vector<std::string>& args, const UpdateSettings& settings) {
    // A failed installation is recorded for the next start and is no error of the helper;
    // what stops the helper before an installation has its outcome is recorded as well, and
    // is its error.
    auto recorded = [](const Error& error, const std::optional<std::string>& notice) -> Result<HelperOutcome> {
        if (auto written = record_failed_installation(error, notice); !written) return fail(written.error());
        return HelperOutcome::Handled;
    };
    auto stopped = [](const Error& error) -> Result<HelperOutcome> {
        if (auto written = record_failed_installation(error, std::nullopt); !written) {
            log::warn(kLogTarget, "failed to record update installation error",
                      {{"write_error", written.error().full_text()}});
        }
        return fail(error);
    };
    auto update_lock = lock_waiting("update.lock");
    if (!update_lock) return stopped(update_lock.error());

    const fs::path updates = updates_dir();
    const fs::path pending = updates / "pending";
    const fs::path previous = updates / "previous";

    // An installation of this folder that a killed run left unfinished is finished first; its
    // record and mark are read once, under both locks. Another folder's are left alone.
    auto own = disk::canonical_place(args[2]);
    if (!own) return recorded(disk::step_failed("无法读取安装目录", own.error()), std::nullopt);
    std::optional<files::FileLock> install_lock;
    std::optional<std::string> notice;
    auto record = disk::look(journal_path(updates));
    if (!record) {
        return recorded(disk::step_failed("无法读取安装进度记录 " + shown_path(journal_path(updates)), record.error()),
                        notice);
    }
    auto mark = disk::look(mark_path(updates, *own));
    if (!mark) {
        return recorded(
            disk::step_failed("无法读取新版本的检查标记 " + shown_path(mark_path(updates, *own)), mark.error()),
            notice);
    }
    if (*record != disk::Kind::Absent || *mark != disk::Kind::Absent) {
        auto locked = lock_waiting("install.lock");
        if (!locked) return stopped(locked.error());
        install_lock = std::move(*locked);
        auto found = read_folder_records(*own, updates);
        if (!found) return recorded(found.error(), notice);
        if (found->unfinished()) {
            auto settled = finish_folder(*own, *found, updates, settings.install_timings);
            if (!settled) return recorded(settled.error(), notice);
            notice = settled->notice;
            if (settled->resumed == Resumed::Finished) {
                if (auto cleared = clear_spent_packages(*own, notice, settings); !cleared) return fail(cleared.error());
                sweep(updates, *own);
                return HelperOutcome::Handled;
            }
        }
    }
    // Folders beside an install folder change only under install.lock.
    auto take_install_lock = [&]() -> Result<> {
        if (install_lock) return {};
        auto locked = lock_waiting("install.lock");
        if (!locked) return fail(locked.error());
        install_lock = std::move(*locked);
        return {};
    };

    // What is left of a package whose removal was cut short holds no manifest: no package.
    for (const fs::path& package : {pending, previous}) {
        auto staged = disk::look(package);
        if (!staged) return recorded(disk::step_failed("无法检查待安装的更新", staged.error()), notice);
        if (*staged == disk::Kind::Absent) continue;
        auto manifest = disk::look(package / "latest.json");
        if (!manifest) return recorded(disk::step_failed("无法检查待安装的更新", manifest.error()), notice);
        if (*manifest != disk::Kind::File) {
            log::info(kLogTarget, "clearing a staging folder without a manifest", {{"path", package.string()}});
            if (auto removed = remove_package(package); !removed) {
                return recorded(disk::step_failed("无法清理不完整的更新包", removed.error()), notice);
            }
        }
    }
    auto staged = disk::look(pending);
    if (!staged) return recorded(disk::step_failed("无法检查待安装的更新", staged.error()), notice);
    if (*staged == disk::Kind::Absent) {
        auto kept = disk::look(previous);
        if (!kept) return recorded(disk::step_failed("无法检查待安装的更新", kept.error()), notice);
        if (*kept == disk::Kind::Absent) {
            auto leftovers = disk::look(updates / "leftovers.json");
            if (leftovers && *leftovers != disk::Kind::Absent) {
                if (auto locked = take_install_lock(); !locked) return stopped(locked.error());
                sweep(updates, *own);
            }
            if (notice) {
                if (auto written = record_update_notice(*notice); !written) return fail(written.error());
            }
            return HelperOutcome::Handled;
        }
        if (::rename(previous.c_str(), pending.c_str()) != 0) {
            return recorded(disk::step_error("无法使用保留的更新包", errno), notice);
        }
        if (auto synced = disk::fsync_path(updates); !synced) return recorded(synced.error(), notice);
    }
    if (auto locked = take_install_lock(); !locked) return stopped(locked.error());
    sweep(updates, *own);

    auto pid = parse_process_id(args[3]);
    if (!pid) return stopped(pid.error());

    bool damaged = false;
    auto installed = install_staged_update({
        .staging = pending,
        .install = args[2],
        .pid = *pid,
        .updates_dir = updates,
        .public_key_hex = settings.public_key_hex,
        .timings = settings.install_timings,
        .running_version = settings.program_version,
        .package_damaged = &damaged,
    });
    if (!installed) {
        // A package that shows itself damaged can never be installed: it goes, and the next
        // check downloads the version anew. One that cannot be told stays.
        if (damaged) {
            log::warn(kLogTarget, "removing a damaged update package", {{"error", installed.error().full_text()}});
            if (auto removed = remove_package(pending); !removed) {
                log::warn(kLogTarget, "could not remove a damaged update package",
                          {{"error", removed.error().full_text()}});
            }
        }
        return recorded(installed.error(), notice);
    }
    if (auto cleared = clear_installed_package(notice); !cleared) return fail(cleared.error());
    return HelperOutcome::Handled;
}

}  // namespace

Result<HelperOutcome> run_update_helper(const std::vector<std::string>& args, const UpdateSettings& settings) {
    if (args.size() < 2 || args[1] != "--update-helper") return HelperOutcome::NotHelper;
    if (args.size() != 4) return fail("更新辅助进程参数无效");
    // Nothing the helper meets ends it unrecorded: an unforeseen failure is recorded for the
    // next start as any other (an installation it cut short is unfinished, and is finished by
    // the next run from its mark and record).
    auto outcome = guarded("update helper", [&] { return install_as_helper(args, settings); });
    if (!outcome && outcome.error().message() == kInternalFailure) {
        auto recorded = guarded("recording", [&] { return record_failed_installation(outcome.error(), std::nullopt); });
        if (!recorded) {
            log::warn(kLogTarget, "failed to record update installation error",
                      {{"write_error", recorded.error().full_text()}});
        }
    }
    return outcome;
}

void remove_helper_copy() {
    const fs::path helper = updates_dir() / "update-helper";
    auto there = disk::look(helper);
    if (!there || *there != disk::Kind::File) return;
    // A quitting program that copies and starts a helper holds spawn.lock meanwhile (and made it
    // first: without it nothing is known of the copy, which stays).
    auto spawn_file = disk::look(updates_dir() / "spawn.lock");
    if (!spawn_file || *spawn_file != disk::Kind::File) return;
    auto spawn_lock = open_lock_file("spawn.lock");
    if (!spawn_lock) return;
    auto spawning = spawn_lock->try_lock_exclusive();
    if (!spawning || *spawning != files::FileLock::Attempt::Acquired) return;
    auto processes = list_processes();
    if (!processes) {
        log::warn(kLogTarget, "could not tell whether a helper runs", {{"error", processes.error().full_text()}});
        return;
    }
    auto copy = disk::canonical(helper);
    if (!copy) return;
    for (const auto& process : *processes) {
        if (process.executable == *copy) return;  // a helper still runs from it
    }
    if (::unlink(helper.c_str()) != 0) {
        log::warn(kLogTarget, "could not remove the helper's copy of the program",
                  {{"path", helper.string()}, {"error", errno_error(errno).full_text()}});
        return;
    }
    log::info(kLogTarget, "removed the helper's copy of the program", {{"path", helper.string()}});
}

}  // namespace tavrik::updates

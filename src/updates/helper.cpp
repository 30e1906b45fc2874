#include "updates/helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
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
#include "updates/bundle.h"
#include "updates/constants.h"
#include "updates/disk.h"
#include "updates/install.h"
#include "updates/journal.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

namespace {

bool is_utf8(std::string_view text) {
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

Result<std::uint32_t> parse_process_id(const std::string& text) {
    if (!is_utf8(text)) return fail("无效的进程 ID");
    std::uint32_t pid = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, pid);
    if (text.empty()) return fail("cannot parse integer from empty string");
    if (ec == std::errc::result_out_of_range) return fail("number too large to fit in target type");
    if (ec != std::errc() || ptr != end) return fail("invalid digit found in string");
    return pid;
}

// What the next start shows of a failed installation: the Chinese messages and the phrase of
// their cause; the library's English is in install.log only (logged beside it).
std::string recorded_text(const Error& error) {
    std::string text = chinese_text(error);
    return text.empty() ? user_text("更新安装失败", error) : text;
}

// Takes a lock that another process may hold for a while, waiting at most `limit`.
Result<files::FileLock> lock_within(std::string_view name, std::chrono::milliseconds limit) {
    auto lock = open_lock_file(name);
    if (!lock) return fail(lock.error());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto attempt = lock->try_lock_exclusive();
        if (!attempt) return fail(attempt.error());
        if (*attempt == files::FileLock::Attempt::Acquired) return std::move(*lock);
        if (std::chrono::steady_clock::now() >= deadline) return fail("更新正在处理中，请稍后再启动程序");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// While a start finishes an installation, its output goes to install.log as a helper's does,
// and comes back to where it was afterwards.
class OutputToInstallLog final {
public:
    OutputToInstallLog() {
        // Only a regular file takes the output; anything else at its place leaves it where
        // it was, and finishing goes on.
        auto log = files::open_regular(updates_dir() / "install.log", files::Access::Append);
        if (!log) {
            log::warn(kLogTarget, "install log refused, finishing without it", {{"error", log.error().full_text()}});
            return;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        out_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
        err_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (out_ >= 0 && err_ >= 0) {
            (void)::dup2(log->get(), 1);
            (void)::dup2(log->get(), 2);
        }
    }
    ~OutputToInstallLog() {
        std::fflush(stdout);
        std::fflush(stderr);
        if (out_ >= 0 && err_ >= 0) {
            (void)::dup2(out_, 1);
            (void)::dup2(err_, 2);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    OutputToInstallLog(const OutputToInstallLog&) = delete;
    OutputToInstallLog& operator=(const OutputToInstallLog&) = delete;

private:
    int out_ = -1;
    int err_ = -1;
};

// Whether a staged manifest waits in `pending` or, failing that, in `previous`.
bool package_waits() {
    return disk::is_regular_file(updates_dir() / "pending" / "latest.json") ||
           disk::is_regular_file(updates_dir() / "previous" / "latest.json") ||
           disk::is_regular_file(journal_path(updates_dir()));
}

// Copies the running program to tools-updates/update-helper and starts it detached for the
// install folder, its outputs appended to install.log.
Result<> start_helper(const UpdateSettings& settings, const fs::path& install_folder) {
    // A fresh file under the old name: an older helper may still be running from it.
    const fs::path helper = updates_dir() / "update-helper";
    if (auto copied = files::replace_file_with_copy(helper, settings.executable, 0755); !copied) {
        return fail(copied.error());
    }
    process::Command command{
        .program = helper,
        .args = {"--update-helper", install_folder.string(), std::to_string(::getpid())},
        .working_dir = updates_dir(),
        .env = {},
    };
    auto log = files::open_regular(updates_dir() / "install.log", files::Access::Append);
    if (!log) return fail(user_error("无法打开安装日志 install.log", log.error()));
    auto started = process::start_detached(command, log->get());
    if (!started) return fail(started.error());
    return {};
}

// A failed installation is logged and recorded for the next start; only a failure to record
// it is an error of the helper.
Result<HelperOutcome> record_failed_installation(const Error& error) {
    log::error(kLogTarget, "update installation failed", {{"error", error.full_text()}});
    if (auto written = files::replace_file(updates_dir() / "last-error.txt", recorded_text(error)); !written) {
        return fail(written.error());
    }
    return HelperOutcome::Handled;
}

// After a successful installation no earlier failure is worth showing, and the package goes.
// The manifest goes first: a helper that ends while the folder is being removed leaves a
// folder without one, which the next helper clears instead of trying to install it.
Result<HelperOutcome> finish_installation() {
    std::error_code ec;
    fs::remove(updates_dir() / "last-error.txt", ec);
    const fs::path pending = updates_dir() / "pending";
    if (::unlink((pending / "latest.json").c_str()) != 0 && errno != ENOENT) {
        return fail(disk::step_error("无法删除已安装的更新包", errno));
    }
    if (auto removed = disk::remove_tree(pending); !removed) return fail(removed.error());
    return HelperOutcome::Handled;
}

}  // namespace

fs::path updates_dir() { return data_dir() / "tools-updates"; }

Result<files::FileLock> open_lock_file(std::string_view name) {
    auto lock = files::FileLock::open(updates_dir() / std::string(name));
    if (!lock) return fail(user_error("无法打开更新锁文件 " + std::string(name), lock.error()));
    return lock;
}

Result<bool> install_in_progress() {
    auto lock = open_lock_file("install.lock");
    if (!lock) return fail(lock.error());
    auto attempt = lock->try_lock_shared();
    if (!attempt) return fail(attempt.error());
    return *attempt == files::FileLock::Attempt::Held;
}

Result<> confirm_update_startup() {
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(fs::absolute(data_dir(), ec), ec);
    if (ec) return fail(disk::system_error(ec));
    std::vector<std::string> parts;
    for (const auto& part : dir) {
        if (!part.empty() && part != "/") parts.push_back(part.string());
    }
    const bool ends_with_probe = parts.size() >= 3 && parts[parts.size() - 3] == "tools-updates" &&
                                 parts[parts.size() - 2] == "pending" && parts.back() == "probe";
    if (!ends_with_probe) return fail("启动检查目录无效");
    return files::replace_file(dir / "ready", "ready");
}

Result<std::optional<std::string>> read_last_update_error() {
    const fs::path path = updates_dir() / "last-error.txt";
    if (!disk::exists(path)) return std::optional<std::string>{};
    auto text = files::read_file(path);
    if (!text) return fail(Error("无法读取更新错误记录").caused_by(text.error()));
    if (!is_utf8(*text)) return fail(Error("无法读取更新错误记录").caused_by("stream did not contain valid UTF-8"));
    // Shown once means once: a record that cannot be removed would come back at every start,
    // so its text is dropped and the failed removal is the error.
    std::error_code ec;
    if (!fs::remove(path, ec) || ec) {
        const Error removal = ec ? disk::system_error(ec) : Error("the record vanished while it was read");
        log::warn(kLogTarget, "failed to remove update error record", {{"error", removal.full_text()}});
        return fail(Error("无法删除更新错误记录").caused_by(removal));
    }
    return std::optional<std::string>(std::move(*text));
}

void record_update_error(const Error& error) {
    const fs::path path = updates_dir() / "last-error.txt";
    if (auto written = files::replace_file(path, recorded_text(error)); !written) {
        log::warn(kLogTarget, "failed to record update installation error",
                  {{"write_error", written.error().full_text()}});
    }
}

Result<> spawn_update_helper(const UpdateSettings& settings) {
    if (!package_waits()) return {};

    auto spawn_lock = open_lock_file("spawn.lock");
    if (!spawn_lock) return fail(spawn_lock.error());
    auto spawning = spawn_lock->try_lock_exclusive();
    if (!spawning) return fail(spawning.error());
    if (*spawning == files::FileLock::Attempt::Held) return {};
    {
        auto install_lock = open_lock_file("install.lock");
        if (!install_lock) return fail(install_lock.error());
        auto installing = install_lock->try_lock_shared();
        if (!installing) return fail(installing.error());
        if (*installing == files::FileLock::Attempt::Held) return {};
    }

    auto install_folder = check_install_location(settings.executable);
    if (!install_folder) return fail(install_folder.error());
    return start_helper(settings, *install_folder);
}

Result<std::optional<fs::path>> finish_installation_before_start(const UpdateSettings& settings) {
    // The program this start put in its place after finishing: it starts normally.
    if (std::getenv(kFinishedBeforeStart) != nullptr) {
        ::unsetenv(kFinishedBeforeStart);
        return std::optional<fs::path>{};
    }
    const fs::path updates = updates_dir();
    struct stat info {};
    if (::lstat(journal_path(updates).c_str(), &info) != 0) return std::optional<fs::path>{};

    std::optional<fs::path> install;
    {
        OutputToInstallLog output;
        log::info(kLogTarget, "finishing an interrupted installation before the start");
        auto finished = [&]() -> Result<> {
            auto update_lock = lock_within("update.lock", settings.install_timings.lock_wait);
            if (!update_lock) return fail(update_lock.error());
            auto install_lock = lock_within("install.lock", settings.install_timings.lock_wait);
            if (!install_lock) return fail(install_lock.error());
            auto journal = read_install_journal(updates);
            if (journal && *journal) install = (*journal)->install;
            auto resumed = finish_unfinished_installation(updates, settings.install_timings);
            if (!resumed) return fail(resumed.error());
            if (*resumed == Resumed::Finished) {
                if (auto cleared = finish_installation(); !cleared) return fail(cleared.error());
            }
            return {};
        }();
        if (!finished) (void)record_failed_installation(finished.error());
    }
    if (!install) return std::optional<fs::path>{};
    // The program now installed starts in place of this one (which may be the version that
    // was just taken out).
    auto bundle = read_bundle_manifest(*install);
    if (!bundle) return fail(bundle.error());
    auto entry = safe_bundle_path(bundle->entry);
    if (!entry) return fail(entry.error());
    return std::optional<fs::path>(*install / *entry);
}

Result<HelperOutcome> run_update_helper(const std::vector<std::string>& args, const UpdateSettings& settings) {
    if (args.size() < 2 || args[1] != "--update-helper") return HelperOutcome::NotHelper;
    if (args.size() != 4) return fail("更新辅助进程参数无效");

    auto update_lock = open_lock_file("update.lock");
    if (!update_lock) return fail(update_lock.error());
    if (auto locked = update_lock->lock_exclusive(); !locked) return fail(locked.error());

    const fs::path updates = updates_dir();
    const fs::path pending = updates / "pending";
    const fs::path previous = updates / "previous";

    // An installation a killed helper left unfinished is finished first.
    std::optional<files::FileLock> install_lock;
    if (disk::exists(journal_path(updates))) {
        auto opened = open_lock_file("install.lock");
        if (!opened) return fail(opened.error());
        if (auto locked = opened->lock_exclusive(); !locked) return fail(locked.error());
        install_lock = std::move(*opened);
        auto resumed = finish_unfinished_installation(updates, settings.install_timings);
        if (!resumed) return record_failed_installation(resumed.error());
        if (*resumed == Resumed::Finished) return finish_installation();
    }

    // What is left of a package whose removal was cut short holds no manifest: no package.
    if (disk::exists(pending) && !disk::is_regular_file(pending / "latest.json")) {
        log::info(kLogTarget, "clearing a staging folder without a manifest", {{"path", pending.string()}});
        if (auto removed = disk::remove_tree(pending); !removed) return fail(removed.error());
    }
    if (!disk::exists(pending)) {
        if (!disk::exists(previous)) return HelperOutcome::Handled;
        std::error_code ec;
        fs::rename(previous, pending, ec);
        if (ec) return fail(disk::system_error(ec));
        if (auto synced = disk::fsync_path(updates); !synced) return fail(synced.error());
    }

    if (!install_lock) {
        auto opened = open_lock_file("install.lock");
        if (!opened) return fail(opened.error());
        if (auto locked = opened->lock_exclusive(); !locked) return fail(locked.error());
        install_lock = std::move(*opened);
    }

    auto pid = parse_process_id(args[3]);
    if (!pid) return fail(pid.error());

    auto installed = install_staged_update({
        .staging = pending,
        .install = args[2],
        .pid = *pid,
        .updates_dir = updates,
        .public_key_hex = settings.public_key_hex,
        .timings = settings.install_timings,
        .running_version = settings.program_version,
    });
    if (!installed) return record_failed_installation(installed.error());
    return finish_installation();
}

}  // namespace tavrik::updates

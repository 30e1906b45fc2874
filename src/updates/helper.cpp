#include "updates/helper.h"

#include <QByteArray>
#include <QString>

#include <charconv>
#include <cstdint>
#include <system_error>

#include "core/data_dir.h"
#include "core/files.h"
#include "core/log.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tavrik::updates";

Result<std::uint32_t> parse_process_id(const std::string& text) {
    std::uint32_t pid = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, pid);
    if (text.empty()) return fail("cannot parse integer from empty string");
    if (ec == std::errc::result_out_of_range) return fail("number too large to fit in target type");
    if (ec != std::errc() || ptr != end) return fail("invalid digit found in string");
    return pid;
}

bool is_dir(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

fs::path updates_dir() {
    return data_dir() / "tools-updates";
}

Result<bool> install_in_progress() {
    auto lock = files::FileLock::open(updates_dir() / "install.lock");
    if (!lock) return fail(lock.error());
    auto attempt = lock->try_lock_shared();
    if (!attempt) return fail(attempt.error());
    return *attempt == files::FileLock::Attempt::Held;
}

Result<> confirm_update_startup() {
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(fs::absolute(data_dir(), ec), ec);
    if (ec) return fail(Error(ec.message()));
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
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<std::string>{};
    auto text = files::read_file(path);
    if (!text) return fail(Error("无法读取更新错误记录").caused_by(text.error()));
    const QByteArray bytes(text->data(), static_cast<qsizetype>(text->size()));
    if (QString::fromUtf8(bytes).toUtf8() != bytes) {
        return fail(Error("无法读取更新错误记录").caused_by("stream did not contain valid UTF-8"));
    }
    if (!fs::remove(path, ec) || ec) {
        log::warn(kTarget, "failed to remove update error record",
                  {{"error", ec ? ec.message() : std::string("file vanished")}});
    }
    return std::optional<std::string>(std::move(*text));
}

void record_update_error(const Error& error) {
    const fs::path path = updates_dir() / "last-error.txt";
    if (auto written = files::replace_file(path, error.full_text()); !written) {
        log::warn(kTarget, "failed to record update installation error",
                  {{"write_error", written.error().full_text()}});
    }
}

Result<HelperOutcome> run_update_helper(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[1] != "--update-helper") return HelperOutcome::NotHelper;
    if (args.size() != 4) return fail("更新辅助进程参数无效");

    auto update_lock = files::FileLock::open(updates_dir() / "update.lock");
    if (!update_lock) return fail(update_lock.error());
    if (auto locked = update_lock->lock_exclusive(); !locked) return fail(locked.error());

    const fs::path pending = updates_dir() / "pending";
    const fs::path previous = updates_dir() / "previous";
    if (!is_dir(pending)) {
        if (!is_dir(previous)) return HelperOutcome::Handled;
        std::error_code ec;
        fs::rename(previous, pending, ec);
        if (ec) return fail(Error(ec.message()));
    }

    auto install_lock = files::FileLock::open(updates_dir() / "install.lock");
    if (!install_lock) return fail(install_lock.error());
    if (auto locked = install_lock->lock_exclusive(); !locked) return fail(locked.error());

    auto pid = parse_process_id(args[3]);
    if (!pid) return fail(pid.error());

    // This build has no installer: a staged package cannot be installed here.
    const Error failure("更新安装失败");
    log::error(kTarget, "update installation failed", {{"error", failure.full_text()}});
    if (auto written = files::replace_file(updates_dir() / "last-error.txt", failure.full_text()); !written) {
        return fail(written.error());
    }
    return HelperOutcome::Handled;
}

bool auto_update_available() {
    return false;
}

}  // namespace tavrik::updates

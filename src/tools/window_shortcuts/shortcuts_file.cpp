#include "tools/window_shortcuts/shortcuts_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/data_dir.h"
#include "core/files.h"
#include "core/log.h"

namespace tavrik::tools::window_shortcuts {

namespace {

bool is_missing(int code) { return code == ENOENT || code == ENOTDIR; }

}  // namespace

std::filesystem::path window_shortcuts_path() { return data_dir() / kFileName; }

Preferences default_window_shortcuts() { return Preferences{}; }

Result<Preferences> load_window_shortcuts(const std::filesystem::path& path) {
    // Through the links a user may keep at the file's place; a link to nothing is no file.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int code = errno;
        if (is_missing(code)) return default_window_shortcuts();
        return fail(Error(std::string(kUnreadable)).caused_by(errno_error(code)));
    }
    auto bytes = files::read_file_through_links(path, 64u << 20);
    if (!bytes) return fail(Error(std::string(kUnreadable)).caused_by(bytes.error()));
    std::vector<std::string> dropped;
    auto parsed = parse_window_shortcuts(*bytes, &dropped);
    if (!parsed) return fail(Error(std::string(kDamaged)).caused_by(parsed.error()));
    // Beyond the float range a number would load as infinity and be written as null,
    // which the next start refuses: such a layout goes instead.
    for (const auto& key : dropped) log::warn(kLogTarget, "dropped preview layout out of range", {{"client", key}});
    return parsed;
}

Result<> save_window_shortcuts(const Preferences& preferences, const std::filesystem::path& path) {
    for (const auto& [key, layout] : preferences.layouts) {
        if (!layout_is_finite(layout))
            log::warn(kLogTarget, "left out preview layout that is not finite", {{"client", key}});
    }
    if (auto made = files::create_dirs(path.parent_path()); !made) return made;
    return files::replace_file_through_links(path, serialize_window_shortcuts(preferences));
}

Result<std::optional<std::filesystem::path>> set_aside_damaged_file(const std::filesystem::path& path,
                                                                    std::chrono::system_clock::time_point now) {
    // Renaming a link would move the link and leave the file it points to: the save after
    // this would then put a file of ours where the user's link stood. What moves is the file
    // the links end at, beside itself, and the save gives the links a new file to point to.
    auto found = files::follow_links(path);
    if (!found) return fail(found.error());
    const std::filesystem::path& target = *found;
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) {
        if (is_missing(errno)) return std::optional<std::filesystem::path>{};
        return fail(errno_error(errno));
    }
    // A folder or pipe of the user's at the end of a link stays where it is; the save that
    // follows says what it found there.
    if (target != path && !S_ISREG(info.st_mode)) return std::optional<std::filesystem::path>{};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = target.string() + ".broken-" + stamp;
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::filesystem::path aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return std::optional(aside);
        }
        if (errno != EEXIST) return fail(errno_error(errno));
    }
    return fail(errno_error(EEXIST));
}

}  // namespace tavrik::tools::window_shortcuts

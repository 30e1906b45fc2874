/*
 * Wraps the file-system calls of an installation and reports their failures as Result errors,
 * either as the plain system error or as a named step with a short phrase. look() tells what is at
 * a path without following links, and canonical_place() uses it to walk links by hand.
 * fsync_folders() covers a tree by calling fsync_path() for its folders, the root last.
 */
#include "updates/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error_text.h"
#include "core/log.h"

namespace tavrik::updates::disk {

std::string os_error_text(int code) {
    // The common causes read as everywhere else in the program; the rarer ones an installation
    // step can meet get their own phrase here.
    if (const std::string_view common = cause_text(errno_cause(code)); !common.empty()) return std::string(common);
    switch (code) {
        case EEXIST:
            return "文件已存在";
        case ENOTDIR:
            return "路径中有不是目录的部分";
        case EISDIR:
            return "目标是目录";
        case ENAMETOOLONG:
            return "路径过长";
        case EMFILE:
        case ENFILE:
            return "打开的文件过多";
        case ENOMEM:
            return "内存不足";
        default:
            return "系统错误（错误码 " + std::to_string(code) + "）";
    }
}

Error step_error(std::string step, int code) {
    // The returned error carries only the short phrase, so the full system text is kept here.
    log::warn("tavrik::updates", "installation step failed",
              {{"step", step}, {"error", errno_error(code).full_text()}});
    return Error(std::move(step)).caused_by(os_error_text(code));
}

Error step_failed(std::string_view step, const Error& cause) {
    if (!chinese_text(cause).empty()) return Error(std::string(step)).caused_by(cause);
    return user_error(step, cause);
}

Result<fs::path> canonical(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return fail(errno_error(ec));
    return resolved;
}

Result<fs::path> canonical_place(const fs::path& path) {
    auto whole = disk::canonical(path);
    if (whole || whole.error().cause() != ErrorCause::MissingFile) return whole;
    // A link whose target is missing names the target's place, not its own.
    fs::path place = path;
    // The bound ends the walk even if the links lead in a circle.
    for (int hops = 0; hops < 40; ++hops) {
        auto kind = look(place);
        if (!kind) return fail(kind.error());
        if (*kind != Kind::Link) break;
        std::error_code ec;
        const fs::path target = fs::read_symlink(place, ec);
        if (ec) return fail(errno_error(ec));
        // A relative target counts from the link's own folder: `/opt/app` linking to `app-2` gives
        // `/opt/app-2`.
        place = target.is_absolute() ? target : place.parent_path() / target;
    }
    // Only the last component may be missing: for `/opt/app-2`, `/opt` must exist and is resolved,
    // then the name is added back.
    auto parent = disk::canonical(place.parent_path());
    if (!parent) return fail(parent.error());
    return *parent / place.filename();
}

Result<Kind> look(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Kind::Absent;
        return fail(errno_error(errno));
    }
    if (S_ISREG(info.st_mode)) return Kind::File;
    if (S_ISDIR(info.st_mode)) return Kind::Folder;
    if (S_ISLNK(info.st_mode)) return Kind::Link;
    return Kind::Special;
}

Result<> fsync_path(const fs::path& path, const char* step) {
    // Without waiting on a pipe that took a folder's place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return fail(step_error(step, errno));
    const int rc = ::fsync(fd);
    // Saved at once, because close() may overwrite errno.
    const int saved = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; that is no failure of ours.
    if (rc != 0 && saved != EINVAL) return fail(step_error(step, saved));
    return {};
}

Result<> fsync_folders(const fs::path& root, const char* step) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) return fail(step_error(step, ec.value()));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return fail(step_error(step, ec.value()));
        // is_directory() follows links, so the second test is needed: fsync_path() refuses a link
        // and would fail the whole walk.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            if (auto synced = fsync_path(it->path(), step); !synced) return synced;
        }
    }
    // A failed increment turns the iterator into the end iterator, so a walk cut short is caught
    // here.
    if (ec) return fail(step_error(step, ec.value()));
    return fsync_path(root, step);
}

Result<> remove_tree(const fs::path& path) {
    std::error_code ec;
    // A missing path is no error for remove_all(), so callers may clear a folder that was perhaps
    // never made.
    fs::remove_all(path, ec);
    if (ec) return fail(errno_error(ec));
    return {};
}

}  // namespace tavrik::updates::disk

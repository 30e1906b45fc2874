#include "updates/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavrik::updates::disk {

Error system_error(const std::error_code& ec) {
    return Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

Result<fs::path> canonical(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return fail(system_error(ec));
    return resolved;
}

bool exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool is_regular_file(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_directory(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<> fsync_path(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(errno_error(errno));
    const int rc = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; that is no failure of ours.
    if (rc != 0 && saved != EINVAL) return fail(errno_error(saved));
    return {};
}

Result<> fsync_folders(const fs::path& root) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) return fail(system_error(ec));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return fail(system_error(ec));
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            if (auto synced = fsync_path(it->path()); !synced) return synced;
        }
    }
    if (ec) return fail(system_error(ec));
    return fsync_path(root);
}

Result<> remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return fail(system_error(ec));
    return {};
}

}  // namespace tavrik::updates::disk

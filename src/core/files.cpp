#include "core/files.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>

#include "core/uuid.h"

namespace tavrik::files {

namespace {

Result<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<> fsync_dir(const fs::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno_error(errno));
    const int rc = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    if (rc != 0 && saved != EINVAL) return fail(errno_error(saved));
    return {};
}

}  // namespace

Result<> create_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(Error("could not create folder " + dir.string()).caused_by(errno_error(ec)));
    return {};
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

Descriptor::~Descriptor() { reset(); }

void Descriptor::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int Descriptor::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Result<> Descriptor::close() {
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0) return fail(errno_error(errno));
    return {};
}

namespace {

Error not_regular(std::string_view what) {
    return Error("not a regular file: " + std::string(what)).with_cause(ErrorCause::NotRegularFile);
}

int access_flags(Access access) {
    switch (access) {
        case Access::Read:
            return O_RDONLY;
        case Access::Write:
            return O_WRONLY | O_CREAT;
        case Access::Append:
            return O_WRONLY | O_CREAT | O_APPEND;
        case Access::ReadWrite:
            return O_RDWR | O_CREAT;
    }
    return O_RDONLY;
}

}  // namespace

Result<Descriptor> open_regular(const fs::path& path, Access access, Links links, unsigned int mode) {
    // Without O_NONBLOCK opening a pipe waits for its other end, for ever when there is none;
    // with it a pipe opened for writing without a reader fails at once (ENXIO). Emptying waits
    // for the check below, so no O_TRUNC here.
    const int flags =
        access_flags(access) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::Refuse ? O_NOFOLLOW : 0);
    Descriptor fd(::open(path.c_str(), flags, static_cast<mode_t>(mode)));
    if (fd.get() < 0) {
        const int saved = errno;
        if (saved == ELOOP && links == Links::Refuse) return fail(not_regular("a symbolic link"));
        if (saved == EISDIR) return fail(not_regular("a folder"));
        if (saved == ENXIO) return fail(not_regular("a pipe, socket or device"));
        return fail(errno_error(saved));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(errno_error(errno));
    if (S_ISDIR(info.st_mode)) return fail(not_regular("a folder"));
    if (!S_ISREG(info.st_mode)) return fail(not_regular("a pipe, socket or device"));
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return fail(errno_error(errno));
    if (access == Access::Write && ::ftruncate(fd.get(), 0) != 0) return fail(errno_error(errno));
    return fd;
}

namespace {

// The rest of an open file, at most max_bytes of it.
Result<std::string> read_all(int fd, std::uintmax_t max_bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(errno_error(errno));
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return fail("file is too large");
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > max_bytes) return fail("file is too large");
    }
    return bytes;
}

}  // namespace

Result<std::string> read_file(const fs::path& path, std::uintmax_t max_bytes, Links links) {
    auto fd = open_regular(path, Access::Read, links);
    if (!fd) return fail(fd.error());
    return read_all(fd->get(), max_bytes);
}

namespace {

// What a replacement's new file is to have besides its content.
struct NewFile {
    std::optional<mode_t> mode;  // none: 0644 less the umask
    // The owner and group of the file it replaces, kept where the process may set them.
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    // The file it replaces (or that was set aside): its permissions, ACL and user.*
    // attributes go to the new file, in place of `mode`.
    int like = -1;
    fs::path like_path;  // named in libacl's and libattr's messages only
};

NewFile with_mode(unsigned int mode) {
    NewFile file;
    file.mode = static_cast<mode_t>(mode);
    return file;
}

// The extended attributes a settings file keeps: its user's own. System attributes (the ACL
// travels apart), security labels and trusted ones are the system's to set.
int user_attribute(const char* name, struct error_context*) { return std::strncmp(name, "user.", 5) == 0; }

// libacl and libattr leave errno at the failure they met; never report success for one.
Error library_error() { return errno_error(errno != 0 ? errno : EIO); }

// Cuts the owning group's permissions to what others have: in the group entry of the ACL,
// where the file system keeps ACLs (named entries and the mask stay as they are), else in
// the mode.
Result<> narrow_group(int fd) {
    acl_t acl = ::acl_get_fd(fd);
    if (acl == nullptr) {
        if (errno != ENOTSUP && errno != ENOSYS) return fail(library_error());
        struct stat info {};
        if (::fstat(fd, &info) != 0) return fail(errno_error(errno));
        const mode_t mode = info.st_mode & 07777;
        if (::fchmod(fd, (mode & ~S_IRWXG) | (mode & S_IRWXG & ((mode & S_IRWXO) << 3))) != 0) {
            return fail(errno_error(errno));
        }
        return {};
    }
    const std::unique_ptr<void, int (*)(void*)> owned(acl, ::acl_free);
    acl_permset_t group = nullptr;
    acl_permset_t other = nullptr;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) != 0) return fail(library_error());
        if (tag == ACL_GROUP_OBJ && ::acl_get_permset(entry, &group) != 0) return fail(library_error());
        if (tag == ACL_OTHER && ::acl_get_permset(entry, &other) != 0) return fail(library_error());
    }
    if (group == nullptr || other == nullptr) return fail(errno_error(EINVAL));
    for (const acl_perm_t perm : {ACL_READ, ACL_WRITE, ACL_EXECUTE}) {
        if (::acl_get_perm(group, perm) == 1 && ::acl_get_perm(other, perm) != 1 &&
            ::acl_delete_perm(group, perm) != 0) {
            return fail(library_error());
        }
    }
    if (::acl_set_fd(fd, acl) != 0) return fail(library_error());
    return {};
}

// Gives the new file at `path` (open as `fd`) its owner, group and permissions. Only root
// gives a file away, and others a group only to one they belong to: a group that could not
// be kept gets no more than others have, so that the file never opens to a group the user
// did not choose.
Result<> settle_attributes(int fd, const fs::path& path, const NewFile& file) {
    if (!file.mode && file.like < 0) return {};
    bool group_kept = true;
    if (file.uid && file.gid) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return fail(errno_error(errno));
        if (info.st_uid != *file.uid || info.st_gid != *file.gid) {
            if (::fchown(fd, *file.uid, *file.gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), *file.gid);
            if (::fstat(fd, &info) != 0) return fail(errno_error(errno));
            group_kept = info.st_gid == *file.gid;
        }
    }
    if (file.like >= 0) {
        // The ACL whole, not the mode: on a file with an ACL the mode's group bits are the
        // mask, and as the new group entry they would widen what the owning group may.
        errno = 0;
        if (::perm_copy_fd(file.like_path.c_str(), file.like, path.c_str(), fd, nullptr) != 0) {
            return fail(library_error());
        }
        errno = 0;
        if (::attr_copy_fd(file.like_path.c_str(), file.like, path.c_str(), fd, user_attribute, nullptr) != 0) {
            return fail(library_error());
        }
        if (!group_kept) return narrow_group(fd);
        return {};
    }
    mode_t mode = *file.mode;
    if (!group_kept) mode = (mode & ~S_IRWXG) | (mode & S_IRWXG & ((mode & S_IRWXO) << 3));
    if (::fchmod(fd, mode) != 0) return fail(errno_error(errno));
    return {};
}

// Writes a temporary file in the target's folder through `fill`, flushes it and renames it
// over the target; the temporary file is removed on failure. A file with a mode or a file to
// take its permissions from is private (0600) until it has its content and its attributes.
template <typename Fill>
Result<> replace_through_temporary(const fs::path& target, const NewFile& file, Fill fill) {
    const fs::path dir = target.parent_path();
    const fs::path temp = (dir.empty() ? fs::path(".") : dir) / (new_uuid_v4() + ".tmp");
    const bool private_first = file.mode || file.like >= 0;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_first ? 0600 : 0644);
    if (fd < 0) return fail(errno_error(errno));
    auto cleanup = [&](Error error) -> Result<> {
        ::unlink(temp.c_str());
        return fail(std::move(error));
    };
    auto written = fill(fd);
    if (written) written = settle_attributes(fd, temp, file);
    if (!written) {
        ::close(fd);
        return cleanup(written.error());
    }
    if (::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        return cleanup(errno_error(saved));
    }
    if (::close(fd) != 0) return cleanup(errno_error(errno));
    if (::rename(temp.c_str(), target.c_str()) != 0) return cleanup(errno_error(errno));
    return fsync_dir(dir);
}

}  // namespace

namespace {

// follow_links() with the system's error number of a failure (0 for a loop).
Result<fs::path> follow(const fs::path& path, int& code) {
    // As many links as the system itself follows in one path before it gives up (ELOOP).
    constexpr int kMaxLinks = 40;
    code = 0;
    fs::path current = path;
    for (int followed = 0;; ++followed) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;  // nothing there (yet): a dangling link ends here
            code = errno;
            return fail(errno_error(code));
        }
        if (!S_ISLNK(info.st_mode)) return current;
        if (followed == kMaxLinks) return fail(not_regular("a loop of symbolic links"));
        std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
        ssize_t length = 0;
        while (true) {
            length = ::readlink(current.c_str(), text.data(), text.size());
            if (length < 0) {
                code = errno;
                return fail(errno_error(code));
            }
            if (static_cast<std::size_t>(length) < text.size()) break;
            text.resize(text.size() * 2);  // the link changed since lstat() measured it
        }
        text.resize(static_cast<std::size_t>(length));
        const fs::path next(text);
        // A relative link counts from its own folder. No lexical clean-up: ".." must go up
        // from where the folder really is, as the system takes it.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
}

// Opens the regular file at `target` (no link) for reading and writing without emptying it.
Result<Descriptor> open_existing(const fs::path& target) {
    Descriptor fd(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!fd.valid()) {
        const int saved = errno;
        if (saved == ELOOP) return fail(not_regular("a symbolic link"));
        if (saved == EISDIR) return fail(not_regular("a folder"));
        if (saved == ENXIO) return fail(not_regular("a pipe, socket or device"));
        return fail(errno_error(saved));
    }
    return fd;
}

// A regular file a save may replace, open, with its status.
struct Replaceable {
    Descriptor fd;
    struct stat info {};
};

// Whether a save may replace the regular file at `target` (no link): it must read whole as a
// load reads it and take writing as writing it in place would, and some write bit must be
// set, so that a file the user made read-only stays as it is also for a process that the
// bits do not stop (root). Gives the file, open.
Result<Replaceable> replaceable(const fs::path& target) {
    auto fd = open_existing(target);
    if (!fd) return fail(fd.error());
    Replaceable found;
    if (::fstat(fd->get(), &found.info) != 0) return fail(errno_error(errno));
    if (S_ISDIR(found.info.st_mode)) return fail(not_regular("a folder"));
    if (!S_ISREG(found.info.st_mode)) return fail(not_regular("a pipe, socket or device"));
    if ((found.info.st_mode & 0222) == 0) return fail(errno_error(EACCES));
    if (auto read = read_all(fd->get(), kMaxSettingsBytes); !read) return fail(read.error());
    found.fd = std::move(*fd);
    return found;
}

// Renames `from` to `to` unless `to` exists: 0, or the errno (EEXIST when taken).
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a second name, which never replaces, then the first goes.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        const int code = errno;
        ::unlink(to.c_str());
        return code;
    }
    return 0;
}

// How many copies set aside within one second get a name of their own; past that the file stays.
constexpr int kMaxAsideCopies = 100;

}  // namespace

Result<fs::path> follow_links(const fs::path& path) {
    int code = 0;
    return follow(path, code);
}

SettingsText read_settings_file(const fs::path& path) {
    using State = SettingsText::State;
    int code = 0;
    auto target = follow(path, code);
    if (!target) return {code == ENOTDIR ? State::NotAFolder : State::Unreadable, {}, target.error()};
    // What the links end at is opened without following a link again.
    auto bytes = read_file(*target, kMaxSettingsBytes, Links::Refuse);
    if (!bytes) {
        if (bytes.error().cause() == ErrorCause::MissingFile) return {};
        return {State::Unreadable, {}, bytes.error()};
    }
    return {State::Read, std::move(*bytes), {}};
}

namespace {

// save_settings_file(), the permissions of a new file taken from `aside` when given.
Result<> save_settings(const fs::path& path, std::string_view bytes, const fs::path* aside) {
    auto target = follow_links(path);
    if (!target) return fail(target.error());
    NewFile file;
    Descriptor like;
    struct stat info {};
    if (::lstat(target->c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return fail(not_regular("a folder"));
        if (!S_ISREG(info.st_mode)) return fail(not_regular("a pipe, socket or device"));
        auto found = replaceable(*target);
        if (!found) return fail(found.error());
        like = std::move(found->fd);
        file.like_path = *target;
        info = found->info;
    } else if (errno != ENOENT) {
        return fail(errno_error(errno));
    } else if (aside != nullptr) {
        like = Descriptor(::open(aside->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
        if (!like.valid()) return fail(errno_error(errno));
        if (::fstat(like.get(), &info) != 0) return fail(errno_error(errno));
        if (!S_ISREG(info.st_mode)) return fail(not_regular("a pipe, socket or device"));
        file.like_path = *aside;
    }
    if (like.valid()) {
        file.like = like.get();
        file.uid = info.st_uid;
        file.gid = info.st_gid;
    }
    return replace_through_temporary(*target, file, [&](int fd) { return write_all(fd, bytes); });
}

}  // namespace

Result<> save_settings_file(const fs::path& path, std::string_view bytes) {
    return save_settings(path, bytes, nullptr);
}

Result<> save_settings_file(const fs::path& path, std::string_view bytes, const fs::path& aside) {
    return save_settings(path, bytes, &aside);
}

Result<std::optional<fs::path>> set_aside_settings_file(const fs::path& path,
                                                        std::chrono::system_clock::time_point now) {
    // The file moves, not a link to it: the links stay and the save after this gives them a
    // new file to point to.
    auto target = follow_links(path);
    if (!target) return fail(target.error());
    struct stat info {};
    if (::lstat(target->c_str(), &info) != 0) {
        if (errno == ENOENT) return std::optional<fs::path>{};
        return fail(errno_error(errno));
    }
    if (!S_ISREG(info.st_mode)) return std::optional<fs::path>{};
    if (auto found = replaceable(*target); !found) return fail(found.error());
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, ".broken-%Y%m%d-%H%M%S", &local);
    // A copy set aside earlier within the same second keeps its name: this one takes the
    // first free "-2", "-3", ...
    int code = EEXIST;
    for (int n = 1; n <= kMaxAsideCopies && code == EEXIST; ++n) {
        fs::path aside = *target;
        aside += stamp;
        if (n > 1) aside += "-" + std::to_string(n);
        code = rename_no_replace(*target, aside);
        if (code == 0) return std::optional(aside);
    }
    return fail(errno_error(code));
}

Result<> replace_file(const fs::path& target, std::string_view bytes) {
    return replace_through_temporary(target, {}, [&](int fd) { return write_all(fd, bytes); });
}

Result<> replace_file(const fs::path& target, std::string_view bytes, unsigned int mode) {
    return replace_through_temporary(target, with_mode(mode), [&](int fd) { return write_all(fd, bytes); });
}

Result<> replace_file_with_copy(const fs::path& target, const fs::path& source, unsigned int mode) {
    auto opened = open_regular(source, Access::Read, Links::Follow);
    if (!opened) return fail(opened.error());
    const int in = opened->get();
    return replace_through_temporary(target, with_mode(mode), [&](int fd) -> Result<> {
        char buffer[65536];
        while (true) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno_error(errno));
            }
            if (n == 0) return {};
            if (auto written = write_all(fd, std::string_view(buffer, static_cast<std::size_t>(n))); !written) {
                return written;
            }
        }
    });
}

Result<FileLock> FileLock::open(const fs::path& path) {
    if (auto made = create_dirs(path.parent_path()); !made) return fail(made.error());
    auto fd = open_regular(path, Access::ReadWrite);
    if (!fd) return fail(fd.error());
    return FileLock(fd->release(), path);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<FileLock::Attempt> FileLock::try_lock(int operation) {
    while (::flock(fd_, operation | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Attempt::Held;
        return fail(errno_error(errno));
    }
    return Attempt::Acquired;
}

Result<FileLock::Attempt> FileLock::try_lock_shared() { return try_lock(LOCK_SH); }

Result<FileLock::Attempt> FileLock::try_lock_exclusive() { return try_lock(LOCK_EX); }

Result<> FileLock::lock_exclusive() {
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        return fail(errno_error(errno));
    }
    return {};
}

void FileLock::unlock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

}  // namespace tavrik::files

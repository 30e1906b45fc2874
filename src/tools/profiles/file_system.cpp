/*
 * Carries out the profile store's file operations with direct POSIX calls and turns each failure
 * into an errno-based Result. PosixFileSystem keeps no state, so one shared instance serves the
 * process; descriptors belong to the caller until passed to close. A new file takes several steps:
 * create opens it for its owner only, write_all fills it through repeated writes, and set_mode,
 * sync, close and rename are separate calls whose order the caller decides. Folder reading goes
 * through PosixDirReader, which owns its stream.
 */
#include "tools/profiles/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tavrik::tools::profiles {

namespace {

// Whole seconds and the rest are added up: 2 s and 5 ns give 2'000'000'005. Times before 1970 come
// out negative.
std::int64_t nanoseconds(const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStat from_statx(const struct statx& x) {
    FileStat s;
    s.mode = x.stx_mode;
    s.size = x.stx_size;
    // The kernel sets this bit in the answer only when the file system supplied a birth time;
    // without the test a missing one would be taken for a real value.
    s.created = (x.stx_mask & STATX_BTIME) ? nanoseconds(x.stx_btime) : nanoseconds(x.stx_ctime);
    s.accessed = nanoseconds(x.stx_atime);
    s.modified = nanoseconds(x.stx_mtime);
    // Packs both halves into one number so that devices compare with a single ==: major 8, minor 1
    // gives 34359738369. The cast comes before the shift because the major number has only 32
    // bits.
    s.device = (static_cast<std::uint64_t>(x.stx_dev_major) << 32) | x.stx_dev_minor;
    s.inode = x.stx_ino;
    return s;
}

// The birth time is not among the basic fields and has to be asked for by name.
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// Owns the stream and closes it once, along with the descriptor beneath it. Copying is forbidden
// because two owners would close it twice.
class PosixDirReader final : public DirReader {
public:
    explicit PosixDirReader(DIR* dir) : dir_(dir) {}
    ~PosixDirReader() override { ::closedir(dir_); }
    PosixDirReader(const PosixDirReader&) = delete;
    PosixDirReader& operator=(const PosixDirReader&) = delete;

    Result<std::optional<std::string>> next() override {
        for (;;) {
            // readdir returns null both at the end and on an error, and leaves errno alone at the
            // end. Clearing errno before each call is what tells the two apart.
            errno = 0;
            const struct dirent* entry = ::readdir(dir_);
            if (entry == nullptr) {
                if (errno != 0) return fail(errno_error(errno));
                return std::optional<std::string>();
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            return std::optional<std::string>(std::string(name));
        }
    }

private:
    DIR* dir_;
};

class PosixFileSystem final : public FileSystem {
public:
    Result<FileStat> stat(const fs::path& path) override {
        struct statx x {};
        // Without the no-follow flag a link would report its target's type, and the listing could
        // no longer skip links.
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMask, &x) != 0) {
            return fail(errno_error(errno));
        }
        return from_statx(x);
    }

    Result<FileStat> stat_open(int fd) override {
        struct statx x {};
        // The empty path with AT_EMPTY_PATH makes the call describe the descriptor itself, so a
        // rename of the file in the meantime does not matter.
        if (::statx(fd, "", AT_EMPTY_PATH, kStatxMask, &x) != 0) return fail(errno_error(errno));
        return from_statx(x);
    }

    Result<fs::path> real_path(const fs::path& path) override {
        // With a null buffer realpath allocates the result, which must be freed here. A path that
        // does not exist is an error, and load_characters uses that to detect a missing root.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return fail(errno_error(errno));
        fs::path out(resolved);
        std::free(resolved);
        return out;
    }

    Result<int> open_read(const fs::path& path) override {
        // O_NOFOLLOW tests only the last part of the path; links in parent folders are still
        // followed. O_NONBLOCK is what keeps opening a pipe without a writer from waiting.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return fail(errno_error(errno));
        return fd;
    }

    Result<std::size_t> read(int fd, char* buffer, std::size_t size) override {
        for (;;) {
            // A signal that arrives before any data is no failure, so the call is repeated. Fewer
            // bytes than asked for is a normal result, and the caller must go on until 0.
            const ssize_t n = ::read(fd, buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return fail(errno_error(errno));
        }
    }

    Result<int> create(const fs::path& path) override {
        // O_EXCL makes the existence test and the creation one step, so an existing file is never
        // opened or cut short here.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) return fail(errno_error(errno));
        return fd;
    }

    Result<std::size_t> write(int fd, const char* data, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::write(fd, data, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return fail(errno_error(errno));
        }
    }

    Result<> set_mode(int fd, std::uint32_t permissions) override {
        // The mask drops the file-type bits of a full mode, 0100644 becoming 0644. Unlike the mode
        // given to open, fchmod is not narrowed by the umask, so the bits arrive exactly.
        if (::fchmod(fd, static_cast<mode_t>(permissions & 07777)) != 0) return fail(errno_error(errno));
        return {};
    }

    Result<> sync(int fd) override {
        if (::fsync(fd) != 0) return fail(errno_error(errno));
        return {};
    }

    Result<> close(int fd) override {
        // The descriptor is released even when close reports an error; never retried.
        if (::close(fd) != 0 && errno != EINTR) return fail(errno_error(errno));
        return {};
    }

    Result<> rename(const fs::path& from, const fs::path& to) override {
        // An existing target is replaced atomically, but only within one file system; across two
        // the call fails. The new file therefore has to be created on the target's own file
        // system.
        if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_error(errno));
        return {};
    }

    Result<> sync_dir(const fs::path& path) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(errno_error(errno));
        const int rc = ::fsync(fd);
        // Saved before close, which may overwrite errno.
        const int saved = errno;
        ::close(fd);
        // Some file systems cannot flush a folder; their entries are as durable as they get.
        if (rc != 0 && saved != EINVAL) return fail(errno_error(saved));
        return {};
    }

    Result<> remove(const fs::path& path) override {
        if (::unlink(path.c_str()) != 0) return fail(errno_error(errno));
        return {};
    }

    Result<bool> make_dir(const fs::path& path) override {
        if (::mkdir(path.c_str(), 0755) == 0) return true;
        // The name may belong to a file or a link as well, so false does not prove that a folder
        // is there.
        if (errno == EEXIST) return false;
        return fail(errno_error(errno));
    }

    Result<std::unique_ptr<DirReader>> open_dir(const fs::path& path) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(errno_error(errno));
        // On success the stream takes over the descriptor and closedir releases it; only on
        // failure must it be closed by hand.
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            const int saved = errno;
            ::close(fd);
            return fail(errno_error(saved));
        }
        return std::unique_ptr<DirReader>(std::make_unique<PosixDirReader>(dir));
    }
};

}  // namespace

bool FileStat::is_dir() const { return S_ISDIR(mode); }

// Can be true only for metadata read without following links, as stat does.
bool FileStat::is_symlink() const { return S_ISLNK(mode); }

bool FileStat::is_regular() const { return S_ISREG(mode); }

// Looks at the bits of owner, group and others together: 0444 is read-only, 0464 is not.
bool FileStat::read_only() const { return (mode & 0222) == 0; }

std::uint32_t FileStat::permissions() const { return mode & 07777; }

// The switch has no default, so a compiler can warn when a new operation lacks a name. The text
// after it covers values outside the enumeration.
std::string_view file_op_name(FileOp op) {
    switch (op) {
        case FileOp::Stat:
            return "stat";
        case FileOp::StatOpen:
            return "stat_open";
        case FileOp::RealPath:
            return "real_path";
        case FileOp::OpenRead:
            return "open_read";
        case FileOp::Read:
            return "read";
        case FileOp::Create:
            return "create";
        case FileOp::Write:
            return "write";
        case FileOp::SetMode:
            return "set_mode";
        case FileOp::Sync:
            return "sync";
        case FileOp::Close:
            return "close";
        case FileOp::Rename:
            return "rename";
        case FileOp::SyncDir:
            return "sync_dir";
        case FileOp::Remove:
            return "remove";
        case FileOp::MakeDir:
            return "make_dir";
        case FileOp::OpenDir:
            return "open_dir";
        case FileOp::ReadDir:
            return "read_dir";
    }
    return "unknown";
}

// Built on the first call, which the language makes thread-safe, and kept until the process ends.
FileSystem& real_file_system() {
    static PosixFileSystem instance;
    return instance;
}

// One write may take only part of the data: if 4 of 10 bytes are taken, the next call gets the
// remaining 6. Empty input succeeds without a call. After an error the file may hold a first part
// of the bytes.
Result<> write_all(FileSystem& fs, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto written = fs.write(fd, bytes.data(), bytes.size());
        if (!written) return fail(written.error());
        // A write that takes nothing is turned into an error, since the loop would otherwise never
        // end.
        if (*written == 0) return fail(errno_error(EIO));
        bytes.remove_prefix(*written);
    }
    return {};
}

}  // namespace tavrik::tools::profiles

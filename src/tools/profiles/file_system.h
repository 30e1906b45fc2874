#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

// Every file operation of the profile store goes through this one narrow interface, so that
// tests can fail, count or stop the store at any single call. The POSIX implementation below is
// the only one the program uses.
namespace tavrik::tools::profiles {

namespace fs = std::filesystem;

// What the store reads of a file's metadata.
struct FileStat {
    std::uint32_t mode = 0;  // st_mode: the type and the permission bits
    std::uint64_t size = 0;
    // Nanoseconds since 1970. Creation is the birth time where the file system keeps one, else
    // the status-change time.
    std::int64_t created = 0;
    std::int64_t accessed = 0;
    std::int64_t modified = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool is_dir() const;
    bool is_symlink() const;
    bool is_regular() const;
    // No write bit for anybody.
    bool read_only() const;
    // The permission bits (what a copy of the file is given).
    std::uint32_t permissions() const;
};

// Reads one folder's entries, "." and ".." left out.
class DirReader {
public:
    virtual ~DirReader() = default;
    // The next entry's name; nothing at the end.
    virtual Result<std::optional<std::string>> next() = 0;
};

// The operations, by kind (what a fault plan or a counter tells apart).
enum class FileOp : std::uint8_t {
    Stat,
    StatOpen,
    RealPath,
    OpenRead,
    Read,
    Create,
    Write,
    SetMode,
    Sync,
    Close,
    Rename,
    SyncDir,
    Remove,
    MakeDir,
    OpenDir,
    ReadDir,
};

std::string_view file_op_name(FileOp op);

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The entry's own metadata; a link is not followed.
    virtual Result<FileStat> stat(const fs::path& path) = 0;
    // The metadata of an open file.
    virtual Result<FileStat> stat_open(int fd) = 0;
    // The canonical absolute form: every link and relative part resolved.
    virtual Result<fs::path> real_path(const fs::path& path) = 0;
    // Opens for reading; a link is refused and opening never waits (a pipe, a device).
    virtual Result<int> open_read(const fs::path& path) = 0;
    // Up to size bytes; 0 at the end.
    virtual Result<std::size_t> read(int fd, char* buffer, std::size_t size) = 0;
    // A new file for writing, owner-only until its mode is set; fails when the name exists (a
    // link included).
    virtual Result<int> create(const fs::path& path) = 0;
    // Writes some of the bytes; returns how many.
    virtual Result<std::size_t> write(int fd, const char* data, std::size_t size) = 0;
    virtual Result<> set_mode(int fd, std::uint32_t permissions) = 0;
    // Flushes the file to the disk.
    virtual Result<> sync(int fd) = 0;
    virtual Result<> close(int fd) = 0;
    // Puts `from` in the place of `to` in one step.
    virtual Result<> rename(const fs::path& from, const fs::path& to) = 0;
    // Flushes the folder's entries to the disk.
    virtual Result<> sync_dir(const fs::path& path) = 0;
    virtual Result<> remove(const fs::path& path) = 0;
    // Creates one folder; false when the name already exists.
    virtual Result<bool> make_dir(const fs::path& path) = 0;
    virtual Result<std::unique_ptr<DirReader>> open_dir(const fs::path& path) = 0;
};

// The real file system of this process (thread-safe; it keeps no state).
FileSystem& real_file_system();

// Writes all of the bytes through fs.write.
Result<> write_all(FileSystem& fs, int fd, std::string_view bytes);

// Closes an open file on leaving its scope (an error of that close is ignored: files that were
// written are closed explicitly, and their close is checked).
class OpenFile final {
public:
    OpenFile(FileSystem& fs, int fd) : fs_(&fs), fd_(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd_ >= 0) (void)fs_->close(fd_);
    }
    int fd() const { return fd_; }
    // Closes now and reports the close's own result.
    Result<> close() {
        const int fd = fd_;
        fd_ = -1;
        return fs_->close(fd);
    }

private:
    FileSystem* fs_;
    int fd_;
};

}  // namespace tavrik::tools::profiles

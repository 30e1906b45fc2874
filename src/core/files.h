#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tavrik::files {

namespace fs = std::filesystem;

// Creates the folder with all missing parents.
Result<> create_dirs(const fs::path& dir);

// Whether an open follows a symbolic link at the path itself.
enum class Links { Refuse, Follow };

// How open_regular() opens a file.
enum class Access {
    Read,       // reading; the file must exist
    Write,      // writing; created when missing, emptied once it is known to be a regular file
    Append,     // writing at the end; created when missing, never emptied
    ReadWrite,  // reading and writing (lock files); created when missing, never emptied
};

// An open descriptor, closed when it goes.
class Descriptor final {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over; this one no longer closes it.
    int release() noexcept;
    // Closes now, with the system's error when the close fails.
    Result<> close();
    // Closes now, whatever the close gives.
    void reset() noexcept;

private:
    int fd_ = -1;
};

// Opens a file of the program's own so that whatever is found at the path can never make the
// caller wait: the open itself does not block (O_NONBLOCK) and does not follow a symbolic
// link at the path unless `links` says so (O_NOFOLLOW); the open descriptor must then be a
// regular file. A pipe, device, socket, folder or refused link fails with the cause
// ErrorCause::NotRegularFile before anything is read, written or emptied. Once it is known
// to be a regular file the descriptor blocks again as usual. A new file gets `mode` less
// the umask.
Result<Descriptor> open_regular(const fs::path& path, Access access, Links links = Links::Refuse,
                                unsigned int mode = 0644);

// Reads a whole regular file opened by open_regular() (files of the data directory are never
// read through a link). Fails with the system's error; refuses files larger than max_bytes.
Result<std::string> read_file(const fs::path& path, std::uintmax_t max_bytes = 64u << 20, Links links = Links::Refuse);

// Replaces `target` with `bytes` in one step: writes a temporary file named by a
// random version-4 UUID + ".tmp" in the same folder, fsyncs it, renames it over the
// target and fsyncs the folder. On failure the temporary file is removed and the
// previous target is left as it was. The folder must exist.
Result<> replace_file(const fs::path& target, std::string_view bytes);
// The same, the new file with the given permission bits.
Result<> replace_file(const fs::path& target, std::string_view bytes, unsigned int mode);
// The same with the content of the file `source`, copied in pieces.
Result<> replace_file_with_copy(const fs::path& target, const fs::path& source, unsigned int mode);

// A lock file held through flock(2) on a descriptor of its own. The folder is created
// when missing; the file is created when missing and never truncated; anything but a
// regular file at the path is refused (open_regular()). Closing the
// lock (destruction) releases it.
class FileLock final {
public:
    enum class Attempt { Acquired, Held };

    static Result<FileLock> open(const fs::path& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Non-blocking attempts: Held when another holder refuses the lock.
    Result<Attempt> try_lock_shared();
    Result<Attempt> try_lock_exclusive();
    // Waits until the exclusive lock is granted.
    Result<> lock_exclusive();
    void unlock();

    const fs::path& path() const { return path_; }

private:
    FileLock(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    Result<Attempt> try_lock(int operation);

    int fd_ = -1;
    fs::path path_;
};

}  // namespace tavrik::files

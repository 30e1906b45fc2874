#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// Reads a whole regular file opened by open_regular() (through a link at the path only when
// `links` says so). Fails with the system's error; refuses files larger than max_bytes.
Result<std::string> read_file(const fs::path& path, std::uintmax_t max_bytes = 64u << 20, Links links = Links::Refuse);

// Settings files of the program's own (tools.json and its siblings in the data folder) may be
// kept by their user as symbolic links to files elsewhere (GNU stow, a synced folder), made
// private or read-only. The functions below follow such links and keep what the user set on
// the file; every other file of the program is opened and replaced as the functions above
// do, never through a link.

// The path that the symbolic links at `path` end at: each link's text is read and, when
// relative, taken from the folder the link stands in, until the path names something that is
// no link, or nothing at all (a dangling link: the path a new file would take). Only the
// final name is followed; folders on the way are resolved by the system as usual. A chain of
// more than 40 links (a loop) fails with ErrorCause::NotRegularFile, other failures with the
// system's error.
Result<fs::path> follow_links(const fs::path& path);

// The size past which a settings file cannot be read whole.
inline constexpr std::uintmax_t kMaxSettingsBytes = 16u << 20;

// What reading a settings file found.
struct SettingsText {
    enum class State {
        Missing,     // nothing there, a link to nothing included
        NotAFolder,  // a name on the way to it is a file: no such file either (`error` says so)
        Unreadable,  // something there that cannot be read whole (`error` says why); it stays
        Read,        // `bytes` holds the whole file
    };
    State state = State::Missing;
    std::string bytes;
    Error error;
};

// Reads a whole settings file through the links at `path`. What the links end at must be a
// regular file of at most kMaxSettingsBytes that reads without error; anything else there (a
// pipe, folder or device, a loop of links, no permission, an I/O error) is Unreadable, and
// only a file that was read whole may be taken for damaged by its owner. Changes nothing.
SettingsText read_settings_file(const fs::path& path);

// Replaces a settings file in one step through the links at `path`: a temporary file, fsync,
// rename and fsync of the folder happen in the folder of the file the links end at, so the
// links stay; a dangling link gets its file when that file's folder exists. The new file
// keeps the permissions of the file it replaces, its ACL included, and its user.* extended
// attributes, and its owner and group where the process may set them (a group it cannot keep
// gets no more than others have, its named ACL entries stay). Only a file
// that the save could read whole and write in place is replaced: what cannot be read fails
// as read_settings_file() finds it (so a file that could not be loaded is never saved over),
// a file without write permission fails as writing it would (EACCES: "权限不足"), and so does
// a file without any write bit for a process the bits do not stop (root). Anything but a
// regular file is never replaced (ErrorCause::NotRegularFile). A new file gets 0644 less the
// umask. On failure the file stays as it was and no temporary file is left.
Result<> save_settings_file(const fs::path& path, std::string_view bytes);
// The same for a file that was set aside (set_aside_settings_file()) to `aside` just before:
// where nothing stands at its place now, the new file takes the permissions, ACL, user.*
// attributes, owner and group of the file set aside, as it would of a file it replaces.
Result<> save_settings_file(const fs::path& path, std::string_view bytes, const fs::path& aside);

// Moves a settings file that was read whole but does not parse out of the way, beside the
// file the links at `path` end at (the links stay), to "<name>.broken-<YYYYMMDD-HHMMSS>" in
// local time, with "-2", "-3", ... when a file set aside earlier holds that name (nothing is
// ever replaced). Gives the new path; nothing when no regular file stands there (what else
// stands there stays, and a save says what it found). A file that a save could not replace
// stays too: the failure is save_settings_file()'s.
Result<std::optional<fs::path>> set_aside_settings_file(const fs::path& path,
                                                        std::chrono::system_clock::time_point now);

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

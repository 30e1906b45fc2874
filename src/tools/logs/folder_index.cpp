/*
 * Keeps a view of the regular .txt files of one folder, so that after a full listing only changed
 * names need examining. An update drains the waiting inotify events into a set of names and
 * examines those through the open folder descriptor; when the watch is missing, fails or belongs
 * to another folder, everything is listed again. The map by name and the set ordered by time hold
 * the same files and must change together. The descriptors, the watch and the device and inode
 * numbers all belong to the folder last opened.
 */
#include "tools/logs/folder_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/log.h"
#include "tools/logs/chat_log_scan.h"
#include "tools/logs/text.h"

namespace tavrik::tools::logs {

namespace {

// IN_ONLYDIR is not an event but a condition: adding the watch fails if the path is not a folder.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Moves a Unix time stamp to the clock of std::filesystem, keeping the nanoseconds so that two
// quick writes can still differ.
FolderIndex::FileTime file_time(const struct timespec& ts) {
    using namespace std::chrono;
    const sys_time<nanoseconds> sys{seconds{ts.tv_sec} + nanoseconds{ts.tv_nsec}};
    return file_clock::from_sys(sys);
}

}  // namespace

bool FolderIndex::wanted(std::string_view name) { return ascii_iends_with(name, ".txt"); }

// Does not follow links: a link is reported as itself, and restat then leaves it out as not a
// regular file.
int FolderIndex::lstat_entry(int dir_fd, const char* name, struct stat* st) {
    return ::fstatat(dir_fd, name, st, AT_SYMLINK_NOFOLLOW);
}

// The descriptors and the watch are not copied, because each object closes its own and a shared
// one would be closed twice.
FolderIndex::FolderIndex(const FolderIndex& other)
    : entry_stat_(other.entry_stat_),
      dir_(other.dir_),
      files_(other.files_),
      newest_(other.newest_),
      unreadable_(other.unreadable_),
      warned_(other.warned_),
      full_listings_(other.full_listings_) {}

FolderIndex& FolderIndex::operator=(const FolderIndex& other) {
    if (this == &other) return *this;
    // This also resets the watch, so the next update lists in full although the file view was
    // copied.
    close_all();
    entry_stat_ = other.entry_stat_;
    dir_ = other.dir_;
    files_ = other.files_;
    newest_ = other.newest_;
    unreadable_ = other.unreadable_;
    warned_ = other.warned_;
    full_listings_ = other.full_listings_;
    return *this;
}

// The source is left with -1 for its descriptors, so its destructor closes nothing and an update
// on it would begin with a full listing.
FolderIndex::FolderIndex(FolderIndex&& other) noexcept
    : entry_stat_(other.entry_stat_),
      dir_(std::move(other.dir_)),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      inotify_fd_(std::exchange(other.inotify_fd_, -1)),
      watch_(std::exchange(other.watch_, -1)),
      dev_(other.dev_),
      ino_(other.ino_),
      files_(std::move(other.files_)),
      newest_(std::move(other.newest_)),
      unreadable_(std::move(other.unreadable_)),
      warned_(std::move(other.warned_)),
      full_listings_(other.full_listings_) {}

FolderIndex& FolderIndex::operator=(FolderIndex&& other) noexcept {
    // Without this test, close_all would close the very descriptors about to be kept.
    if (this == &other) return *this;
    close_all();
    entry_stat_ = other.entry_stat_;
    dir_ = std::move(other.dir_);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    inotify_fd_ = std::exchange(other.inotify_fd_, -1);
    watch_ = std::exchange(other.watch_, -1);
    dev_ = other.dev_;
    ino_ = other.ino_;
    files_ = std::move(other.files_);
    newest_ = std::move(other.newest_);
    unreadable_ = std::move(other.unreadable_);
    warned_ = std::move(other.warned_);
    full_listings_ = other.full_listings_;
    return *this;
}

FolderIndex::~FolderIndex() { close_all(); }

// Closing the inotify descriptor removes its watch as well. Calling this twice does no harm, since
// the values are set to -1; the file view is left alone.
void FolderIndex::close_all() {
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
    if (dir_fd_ >= 0) ::close(dir_fd_);
    inotify_fd_ = dir_fd_ = watch_ = -1;
}

// The names already warned about are kept, so a new listing does not log the same unreadable file
// again.
void FolderIndex::clear_view() {
    files_.clear();
    newest_.clear();
    unreadable_.clear();
}

void FolderIndex::put(const std::string& name, const File& file) {
    auto [it, inserted] = files_.try_emplace(name, file);
    if (!inserted) {
        // The set is keyed by time and name, so the old pair must go while the old time is still
        // known; otherwise the file would be listed twice.
        newest_.erase({it->second.modified, name});
        it->second = file;
    }
    newest_.emplace(file.modified, name);
}

void FolderIndex::erase(const std::string& name) {
    auto it = files_.find(name);
    if (it == files_.end()) return;
    newest_.erase({it->second.modified, name});
    files_.erase(it);
}

Result<FolderIndex::Changes> FolderIndex::update(const std::filesystem::path& dir) {
    if (watch_ < 0 || dir != dir_) return rebuild(dir);
    // The path may lead to another folder now (a link changed, a folder moved over it).
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        // errno is saved first, because closing the descriptors may change it.
        const int code = errno;
        close_all();
        clear_view();
        return fail(errno_error(code));
    }
    // The same path with another device or inode number is another folder, and the old watch says
    // nothing about it.
    if (static_cast<std::uint64_t>(st.st_dev) != dev_ || static_cast<std::uint64_t>(st.st_ino) != ino_) {
        return rebuild(dir);
    }
    std::set<std::string> pending = unreadable_;  // perhaps readable again
    if (!drain_events(pending)) return rebuild(dir);
    Changes changes;
    // A name is in the set once however many events it had, so fifty writes to a log cost one
    // examination.
    for (const std::string& name : pending) {
        if (restat(name)) changes.names.push_back(name);
    }
    return changes;
}

// Collects the names of wanted files until the queue is empty. False means that the events cannot
// give a complete account, and the caller must list the folder again.
bool FolderIndex::drain_events(std::set<std::string>& names) {
    // The records are read in place, so the buffer needs the alignment of their type.
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN;  // nothing more to read; any other failure: rebuild
        }
        if (n == 0) return false;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            // The step is taken before the tests below, so skipping a record cannot stall the
            // loop. A header of 16 bytes with a name field of 32 moves it by 48.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            // After an overflow events are lost; the other flags mean that the watch or the folder
            // itself is gone or has moved.
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) return false;
            if (event->len == 0) continue;
            // The name field is padded with zero bytes, which must not become part of the name.
            const std::string_view name(event->name, ::strnlen(event->name, event->len));
            if (wanted(name)) names.emplace(name);
        }
    }
}

// Brings one name up to date and returns whether the view changed. A file that vanishes, or stops
// being readable or regular, counts as a change only if it was in the view.
bool FolderIndex::restat(const std::string& name) {
    struct stat st {};
    if (entry_stat_(dir_fd_, name.c_str(), &st) != 0) {
        const int code = errno;
        const bool had = files_.contains(name);
        erase(name);
        if (code == ENOENT || code == ENOTDIR) {
            // The file is gone, so a later one of the same name may be warned about afresh.
            unreadable_.erase(name);
            warned_.erase(name);
            return had;
        }
        // One entry that cannot be examined does not stop the others from being read.
        unreadable_.insert(name);
        // The insertion succeeds only the first time, which limits the log to one warning until
        // the file is readable again or gone.
        if (warned_.insert(name).second) {
            log::warn(kLogTarget, "chat log left out: its metadata cannot be read",
                      {{"path", (dir_ / name).string()}, {"error", errno_error(code).full_text()}});
        }
        return had;
    }
    unreadable_.erase(name);
    warned_.erase(name);
    if (!S_ISREG(st.st_mode)) {
        const bool had = files_.contains(name);
        erase(name);
        return had;
    }
    const File file{file_time(st.st_mtim), static_cast<std::uint64_t>(st.st_size)};
    auto it = files_.find(name);
    // An event need not alter time or size, as with a change of permissions; then no change is
    // reported.
    if (it != files_.end() && it->second == file) return false;
    put(name, file);
    return true;
}

// Opens the folder, sets the watch and lists every wanted name. On failure the descriptors are
// closed and the view is empty, so the next update starts here again.
Result<FolderIndex::Changes> FolderIndex::rebuild(const std::filesystem::path& dir) {
    close_all();
    clear_view();
    dir_ = dir;
    ++full_listings_;
    dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return fail(errno_error(errno));
    struct stat st {};
    if (::fstat(dir_fd_, &st) != 0) {
        const int code = errno;
        close_all();
        return fail(errno_error(code));
    }
    dev_ = static_cast<std::uint64_t>(st.st_dev);
    ino_ = static_cast<std::uint64_t>(st.st_ino);

    // The watch goes on before the listing, so that nothing changed during it is missed;
    // it is set through the open descriptor, so it watches exactly the folder listed.
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Failing to get a watch is not an error: the listing below is still complete, and later
    // updates simply list in full.
    if (inotify_fd_ >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(dir_fd_);
        watch_ = ::inotify_add_watch(inotify_fd_, self.c_str(), kEvents);
        // Without /proc the path serves; a folder swapped meanwhile shows at the next update.
        if (watch_ < 0 && errno == ENOENT) watch_ = ::inotify_add_watch(inotify_fd_, dir.c_str(), kEvents);
        if (watch_ < 0) {
            ::close(inotify_fd_);
            inotify_fd_ = -1;
        }
    }

    // closedir closes the descriptor it was given, so the listing gets one of its own and dir_fd_
    // stays open for restat.
    const int list_fd = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
    if (listing == nullptr) {
        const int code = errno;
        if (list_fd >= 0) ::close(list_fd);
        close_all();
        return fail(errno_error(code));
    }
    Result<Changes> result = Changes{true, {}};
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const struct dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) result = fail(errno_error(errno));
            break;
        }
        const std::string name = entry->d_name;
        if (!wanted(name)) continue;
        // Some file systems give no type; such entries go on to restat, which checks the type
        // itself.
        if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_REG) continue;
        restat(name);
    }
    ::closedir(listing);
    // A listing that broke off must not pass for the whole folder.
    if (!result) {
        close_all();
        clear_view();
    }
    // A name warned about that is no longer there may warn again if it comes back broken.
    std::erase_if(warned_, [&](const std::string& name) { return !unreadable_.contains(name); });
    return result;
}

}  // namespace tavrik::tools::logs

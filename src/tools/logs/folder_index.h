#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

struct stat;

// A live view of the `.txt` files of one folder, so that a chat-log pass does not have to
// read the metadata of every file each time. The first update lists the folder in full and
// sets an inotify watch on it; later updates only look again at the names the kernel
// reported as changed. The folder is listed in full again when no watch can be set, when
// the kernel's event queue overflowed, when the watch was lost (the folder was removed,
// moved or unmounted) and when the path now leads to another folder. Either way the view
// equals what a full listing would give. An entry whose metadata cannot be read (an I/O
// error, a stale network handle) is left out of the view, warned about once in the log and
// looked at again at every update; only a folder that cannot be read fails an update.
namespace tavrik::tools::logs {

class FolderIndex final {
public:
    using FileTime = std::filesystem::file_time_type;

    // One regular file, as lstat(2) reports it (links are not followed).
    struct File {
        FileTime modified{};
        std::uint64_t size = 0;
        bool operator==(const File&) const = default;
    };

    // What an update changed: everything (the view was rebuilt), or these names.
    struct Changes {
        bool rebuilt = false;
        std::vector<std::string> names;
        bool empty() const { return !rebuilt && names.empty(); }
    };

    // Newest first; equal times in name order.
    struct NewestFirst {
        bool operator()(const std::pair<FileTime, std::string>& a, const std::pair<FileTime, std::string>& b) const {
            if (a.first != b.first) return a.first > b.first;
            return a.second < b.second;
        }
    };

    // Reads one entry's metadata as fstatat(dir_fd, name, st, AT_SYMLINK_NOFOLLOW) does:
    // 0, or -1 with errno set. Tests give one that fails for chosen names.
    using EntryStat = int (*)(int dir_fd, const char* name, struct stat* st);
    static int lstat_entry(int dir_fd, const char* name, struct stat* st);

    FolderIndex() = default;
    explicit FolderIndex(EntryStat entry_stat) : entry_stat_(entry_stat) {}
    // A copy holds the same view but no watch, so its first update lists in full.
    FolderIndex(const FolderIndex& other);
    FolderIndex& operator=(const FolderIndex& other);
    FolderIndex(FolderIndex&& other) noexcept;
    FolderIndex& operator=(FolderIndex&& other) noexcept;
    ~FolderIndex();

    // Brings the view up to date with the folder `dir` (links followed). Fails with the
    // system's error when the folder cannot be opened or listed; the view is then empty and
    // the next update lists in full.
    Result<Changes> update(const std::filesystem::path& dir);

    // The regular files whose names end in ".txt" (ASCII case ignored), by name.
    const std::map<std::string, File>& files() const { return files_; }
    // The same files, newest first.
    const std::set<std::pair<FileTime, std::string>, NewestFirst>& newest() const { return newest_; }

    // The names left out because their metadata could not be read, by name.
    const std::set<std::string>& unreadable() const { return unreadable_; }

    // Whether an inotify watch keeps the view current.
    bool watching() const { return watch_ >= 0; }
    // How many full listings this view has made (for tests and benchmarks).
    std::uint64_t full_listings() const { return full_listings_; }

    // Whether the index keeps a name (it ends in ".txt", ASCII case ignored).
    static bool wanted(std::string_view name);

private:
    void close_all();
    void clear_view();
    Result<Changes> rebuild(const std::filesystem::path& dir);
    // Reads the pending events; false when the view must be rebuilt.
    bool drain_events(std::set<std::string>& names);
    // Looks at one name again; true when its entry changed. A name whose metadata cannot
    // be read leaves the view and is remembered as unreadable (and logged once).
    bool restat(const std::string& name);
    void put(const std::string& name, const File& file);
    void erase(const std::string& name);

    EntryStat entry_stat_ = &lstat_entry;
    std::filesystem::path dir_;
    int dir_fd_ = -1;
    int inotify_fd_ = -1;
    int watch_ = -1;
    std::uint64_t dev_ = 0, ino_ = 0;
    std::map<std::string, File> files_;
    std::set<std::pair<FileTime, std::string>, NewestFirst> newest_;
    std::set<std::string> unreadable_;  // left out of the view, tried again at each update
    std::set<std::string> warned_;      // unreadable names already in the log
    std::uint64_t full_listings_ = 0;
};

}  // namespace tavrik::tools::logs

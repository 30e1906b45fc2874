/*
 * Checks that a folder view kept current through file system events equals one listed from
 * scratch, and that the chat scan and the Local tracking built on it give equal results too. The
 * counter full_listings() shows which way an update went: it must stay at 1 through ordinary
 * changes and rise when the folder is replaced, another path is given, the event queue overflows
 * or the index was copied. The last tests make metadata reads fail through a replaced stat
 * function and remove the folder altogether.
 */
#include "tools/logs/folder_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>

#include "chat_log_files.h"
#include "core/log.h"
#include "support/temp_dir.h"
#include "tools/logs/chat_log_scan.h"
#include "tools/logs/local_systems.h"

namespace tavrik::tools::logs {
namespace {

namespace fs = std::filesystem;
using test::log_line;
using test::set_mtime;
using test::TempDir;
using test::utf16_bytes;
using test::write_bytes;
using test::write_game_log;

using test::kT0;

// A scan and a Local tracking that keep their caches, checked against fresh ones each time.
struct Passes {
    // Both caches live as long as the object, so each check covers just the changes since the
    // previous one. Each has its own folder index and must see every event for itself.
    ChatLogCache chat;
    LocalLogCache local;

    // The kept caches are updated first and fresh ones are then filled from the same state of the
    // folder, so the folder must not change during a call. An ASSERT in here leaves only this
    // helper; the caller has to look at HasFailure() itself.
    void expect_fresh_equal(const fs::path& dir, const std::string& step) {
        auto kept = scan_chat_logs(chat, dir);
        ChatLogCache fresh_chat;
        auto fresh = scan_chat_logs(fresh_chat, dir);
        // Both scans may fail, but only together; the contents are compared only when there are
        // any.
        ASSERT_EQ(kept.has_value(), fresh.has_value()) << step;
        if (kept) {
            EXPECT_EQ(*kept, *fresh) << step;
        }
        LocalLogCache fresh_local;
        EXPECT_EQ(track_local_systems(local, dir), track_local_systems(fresh_local, dir)) << step;
        EXPECT_EQ(chat.folder.files(), fresh_chat.folder.files()) << step;
        // The Local tracking's index lists the same files as the chat scan's, so one fresh index
        // serves to check both.
        EXPECT_EQ(local.folder.files(), fresh_chat.folder.files()) << step;
    }
};

TEST(FolderIndex, KeptViewEqualsAFullListingAfterRandomChanges) {
    TempDir dir;
    // A fixed seed, so that a failing step number can be reached again with the same build.
    std::mt19937 random(20240102);
    std::vector<std::string> names;
    // Four Local_ and eight Intel_ names, for i from 0 to 11. With so few names, the random steps
    // often hit a file that was changed, renamed or deleted before.
    for (int i = 0; i < 12; ++i) names.push_back((i % 3 == 0 ? "Local_" : "Intel_") + std::to_string(i) + ".txt");
    names.push_back("notes.md");
    const auto pick = [&] { return names[random() % names.size()]; };
    // Does not follow links, so a link to a log does not count as a file. Otherwise an append or a
    // new time would go to the link's target.
    const auto existing = [&](const std::string& name) { return fs::is_regular_file(fs::symlink_status(dir / name)); };
    Passes passes;
    int line = 0;
    for (int step = 0; step < 300; ++step) {
        const std::string name = pick();
        const auto path = dir / name;
        const bool local = name.starts_with("Local_");
        std::string what;
        switch (random() % 6) {
            case 0:  // create or replace
                // Writing through a link would change its target, or fail on a dangling one,
                // instead of creating a file with this name.
                if (fs::is_symlink(path)) fs::remove(path);
                // The file time is kT0 plus 0 to 49, independent of the step, so files often share
                // a time and a rewritten file may become older than before.
                write_game_log(path, local ? "Local" : "Intel", "P" + std::to_string(random() % 3),
                               {log_line(kT0 + line, local ? "EVE System" : "Scout",
                                         local ? "Channel changed to Local : S" + std::to_string(line)
                                               : "Jita +" + std::to_string(line))},
                               kT0 + static_cast<std::int64_t>(random() % 50));
                what = "create";
                break;
            case 1:  // append a line, perhaps only half of it
                if (!existing(name)) continue;
                // The bytes go after existing content, so utf16_bytes is told to leave out the
                // mark. Without the line ending the next append continues the same line, which
                // tests that an unfinished line is read again later.
                write_bytes(
                    path,
                    utf16_bytes(log_line(kT0 + line, "Scout", "more") + (random() % 2 ? "\r\n" : ""), false, false),
                    true);
                what = "append";
                break;
            case 2:  // rename, perhaps over another file
                // symlink_status also finds a dangling link, which can be renamed like a file.
                if (!fs::exists(fs::symlink_status(path))) continue;
                // The new name may equal the old one, in which case nothing happens.
                fs::rename(path, dir / pick());
                what = "rename";
                break;
            case 3:
                // Removing a name that does not exist is no error, so this step needs no check.
                fs::remove(path);
                what = "delete";
                break;
            case 4:  // a new time only
                if (!existing(name)) continue;
                set_mtime(path, kT0 + static_cast<std::int64_t>(random() % 50));
                what = "touch";
                break;
            case 5:  // replaced by a folder or a link
                fs::remove(path);
                if (random() % 2) {
                    fs::create_directory(path);
                    // Checked while the folder exists; after the removal below, the final check
                    // would see only that the name is gone.
                    passes.expect_fresh_equal(dir.path(), std::to_string(step) + " folder " + name);
                    fs::remove(path);
                } else {
                    // The target may be a log, a missing name or the link itself, so dangling and
                    // circular links occur as well.
                    fs::create_symlink(dir / pick(), path);
                }
                what = "other";
                break;
        }
        // Grows only for steps that changed something, so each new line gets its own time and
        // text. Steps skipped with continue are not checked either.
        ++line;
        passes.expect_fresh_equal(dir.path(), std::to_string(step) + " " + what + " " + name);
        // Later steps build on the same kept caches and would most likely repeat the first
        // mismatch.
        if (HasFailure()) return;
    }
    // The kept views never listed the folder again.
    EXPECT_EQ(passes.chat.folder.full_listings(), 1u);
    EXPECT_EQ(passes.local.folder.full_listings(), 1u);
}

TEST(FolderIndex, ListsAgainWhenTheFolderIsReplacedOrAnotherIsGiven) {
    TempDir dir;
    const auto logs = dir / "logs";
    write_game_log(logs / "a.txt", "Intel", "Me", {log_line(kT0, "S", "first")}, kT0);
    write_game_log(dir / "other" / "b.txt", "Intel", "Me", {log_line(kT0, "S", "other")}, kT0);
    Passes passes;
    passes.expect_fresh_equal(logs, "start");
    // Moved away and a new folder in its place.
    fs::rename(logs, dir / "old");
    // The path is the same but the folder is another one. An inotify watch belongs to the folder
    // itself and would go on reporting about "old", so comparing paths alone would miss this.
    write_game_log(logs / "c.txt", "Intel", "Me", {log_line(kT0, "S", "second")}, kT0);
    passes.expect_fresh_equal(logs, "replaced");
    EXPECT_EQ(passes.chat.folder.full_listings(), 2u);
    // A link to the folder, then retargeted.
    fs::create_directory_symlink(logs, dir / "link");
    passes.expect_fresh_equal(dir / "link", "link");
    fs::remove(dir / "link");
    fs::create_directory_symlink(dir / "other", dir / "link");
    passes.expect_fresh_equal(dir / "link", "retargeted");
    // One listing for the start, one for the replaced folder, and two more for the link and its
    // new target. The link's path never changed between the last two, only where it leads.
    EXPECT_EQ(passes.chat.folder.full_listings(), 4u);
    EXPECT_EQ(scan_chat_logs(passes.chat, dir / "link")->front().text, "other");
}

TEST(FolderIndex, ListsAgainAfterTheEventQueueOverflowed) {
    TempDir dir;
    write_game_log(dir / "a.txt", "Intel", "Me", {log_line(kT0, "S", "x")}, kT0);
    FolderIndex index;
    ASSERT_TRUE(index.update(dir.path()));
    // Without a watch the second update would list the folder anyway and show nothing about the
    // overflow.
    ASSERT_TRUE(index.watching());
    std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
    // Stays in use if the limit cannot be opened for reading.
    int max_events = 16384;
    limit >> max_events;
    write_game_log(dir / "b.txt", "Intel", "Me", {log_line(kT0, "S", "y")}, kT0);
    // Alternating names, since the kernel merges an event equal to the one before it.
    for (int i = 0; i <= max_events; ++i) set_mtime(dir / (i % 2 ? "a.txt" : "b.txt"), kT0 + i);
    auto changes = index.update(dir.path());
    ASSERT_TRUE(changes);
    // Lost events cannot be made up for one by one, so the caller is told that the whole view was
    // built anew.
    EXPECT_TRUE(changes->rebuilt);
    EXPECT_EQ(index.full_listings(), 2u);
    EXPECT_EQ(index.files().size(), 2u);
}

TEST(FolderIndex, CopyHasNoWatchAndListsAgain) {
    TempDir dir;
    write_game_log(dir / "a.txt", "Intel", "Me", {log_line(kT0, "S", "x")}, kT0);
    ChatLogCache cache;
    ASSERT_TRUE(scan_chat_logs(cache, dir.path()));
    ChatLogCache copy = cache;
    EXPECT_FALSE(copy.folder.watching());
    write_game_log(dir / "b.txt", "Intel", "Me", {log_line(kT0 + 1, "S", "y")}, kT0 + 1);
    // The copy is scanned first and still leaves the event about b.txt for the original, so the
    // two do not share a queue.
    EXPECT_EQ(scan_chat_logs(copy, dir.path())->size(), 2u);
    EXPECT_EQ(scan_chat_logs(cache, dir.path())->size(), 2u);
    // The count is copied along with the index: 1 from the original plus the copy's own listing.
    EXPECT_EQ(copy.folder.full_listings(), 2u);
    EXPECT_EQ(cache.folder.full_listings(), 1u);
}

}  // namespace
}  // namespace tavrik::tools::logs

namespace tavrik::tools::logs {
namespace {

// Entries whose metadata read fails, with the errno it fails with.
std::map<std::string, int> failing_entries;

// Follows the contract of lstat, returning -1 with errno set. The keys of the map are bare entry
// names, since the name is relative to dir_fd. The map is global because nothing else about the
// test reaches this function.
int failing_stat(int dir_fd, const char* name, struct stat* st) {
    if (auto it = failing_entries.find(name); it != failing_entries.end()) {
        errno = it->second;
        return -1;
    }
    return FolderIndex::lstat_entry(dir_fd, name, st);
}

bool has_text(const std::vector<ChatMessage>& messages, std::string_view text) {
    return std::ranges::any_of(messages, [&](const ChatMessage& m) { return m.text == text; });
}

// Counts records by their exact level and message, so rewording the warning makes this return 0.
std::size_t left_out_warnings(const log::ScopedCapture& capture) {
    std::size_t n = 0;
    for (const auto& r : capture.records()) {
        n += r.level == log::Level::Warn && r.message == "chat log left out: its metadata cannot be read";
    }
    return n;
}

TEST(FolderIndex, AnEntryWhoseMetadataCannotBeReadIsLeftOutOnceAndTheRestIsRead) {
    // ENOENT is the usual result when a file is deleted between being listed and being read, so it
    // must neither warn nor be remembered as unreadable.
    const struct {
        int code;
        bool warned;  // an error, not a file that vanished meanwhile
    } cases[] = {{EIO, true}, {ESTALE, true}, {EACCES, true}, {ENOENT, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.code));
        TempDir dir;
        write_game_log(dir / "Intel_a.txt", "Intel", "Me", {log_line(kT0, "Scout", "good")}, kT0);
        write_game_log(dir / "Local_b.txt", "Local", "Me",
                       {log_line(kT0, "EVE System", "Channel changed to Local : Jita")}, kT0);
        write_game_log(dir / "Intel_bad.txt", "Intel", "Me", {log_line(kT0 + 1, "Scout", "bad")}, kT0 + 1);
        // Has a listener of its own, so if it were read a second entry, "You", would appear beside
        // "Me".
        write_game_log(dir / "Local_bad.txt", "Local", "You",
                       {log_line(kT0, "EVE System", "Channel changed to Local : Amarr")}, kT0);
        failing_entries = {{"Intel_bad.txt", c.code}, {"Local_bad.txt", c.code}};
        log::ScopedCapture capture;
        ChatLogCache chat;
        // Set before the first scan, so that even the first listing reads metadata through
        // failing_stat.
        chat.folder = FolderIndex(&failing_stat);
        LocalLogCache local;
        local.folder = FolderIndex(&failing_stat);

        // Listed in full, then again through the watch: the pass goes on without them.
        for (int pass = 0; pass < 2; ++pass) {
            auto messages = scan_chat_logs(chat, dir.path());
            ASSERT_TRUE(messages) << messages.error().full_text();
            // One message from Intel_a.txt and one from Local_b.txt, since the scan reads Local
            // logs as well.
            EXPECT_EQ(messages->size(), 2u);
            EXPECT_TRUE(has_text(*messages, "good"));
            EXPECT_FALSE(has_text(*messages, "bad"));
            EXPECT_EQ(track_local_systems(local, dir.path()), (LocalSystems{{"Me", "Jita"}}));
        }
        EXPECT_EQ(chat.folder.unreadable().size(), c.warned ? 2u : 0u);
        // Two names in each of two indexes make 4; the second pass must not warn again.
        EXPECT_EQ(left_out_warnings(capture), c.warned ? 4u : 0u) << "one warning a name and index";
        if (!c.warned) continue;

        // Readable again with no change to the files: the next pass reads them.
        failing_entries.clear();
        // The files did not change, so no event announces them. The index has to try its
        // unreadable names again on each update.
        auto messages = scan_chat_logs(chat, dir.path());
        ASSERT_TRUE(messages) << messages.error().full_text();
        EXPECT_TRUE(has_text(*messages, "bad"));
        EXPECT_EQ(track_local_systems(local, dir.path()), (LocalSystems{{"Me", "Jita"}, {"You", "Amarr"}}));
        EXPECT_TRUE(chat.folder.unreadable().empty());

        // Failing after a change seen through the watch: left out again, the rest still read.
        failing_entries = {{"Intel_bad.txt", c.code}};
        // The append produces the event that makes the index read this entry's metadata again.
        write_bytes(dir / "Intel_bad.txt", utf16_bytes(log_line(kT0 + 2, "Scout", "more") + "\r\n", false, false),
                    true);
        messages = scan_chat_logs(chat, dir.path());
        ASSERT_TRUE(messages) << messages.error().full_text();
        EXPECT_TRUE(has_text(*messages, "good"));
        EXPECT_FALSE(has_text(*messages, "bad"));
        EXPECT_EQ(chat.folder.full_listings(), 1u);
        // The four from before plus one. The name had been readable in between, so its new failure
        // is reported afresh, and only the chat scan has run since.
        EXPECT_EQ(left_out_warnings(capture), 5u);
    }
    // The map outlives the test, and the ENOENT round leaves it filled because it ends at the
    // continue above.
    failing_entries.clear();
}

TEST(FolderIndex, AFolderThatCannotBeListedFailsTheUpdate) {
    TempDir dir;
    write_game_log(dir / "logs" / "a.txt", "Intel", "Me", {log_line(kT0, "S", "x")}, kT0);
    FolderIndex index;
    ASSERT_TRUE(index.update(dir / "logs"));
    fs::remove_all(dir / "logs");
    auto gone = index.update(dir / "logs");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().cause(), ErrorCause::MissingFile) << gone.error().full_text();
    // A failed update also drops the files known before, so nobody goes on reading a folder that
    // is gone.
    EXPECT_TRUE(index.files().empty());
}

}  // namespace
}  // namespace tavrik::tools::logs

/*
 * Runs scan_chat_logs on folders of real files and checks which files are read, which messages
 * come back and what stays in the cache. A scan takes files of unchanged size and time from the
 * ChatLogCache, reads the others and merges the messages oldest first. The caller owns the cache,
 * so the tests of skipping, eviction and rereading work only because successive scans share one.
 * File times are set by hand where the choice of files or the detection of a change depends on
 * them.
 */
#include "tools/logs/chat_log_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chat_log_files.h"
#include "core/log.h"
#include "support/temp_dir.h"
#include "tools/logs/chat_log_text.h"

namespace tavrik::tools::logs {
namespace {

namespace fs = std::filesystem;
using test::game_log_text;
using test::log_line;
using test::set_mtime;
using test::TempDir;
using test::utf16_bytes;
using test::write_bytes;
using test::write_game_log;

using test::kT0;

// Keeps the order of the messages, so a comparison with the result checks order as well as
// content.
std::vector<std::string> texts(const std::vector<ChatMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.text);
    return out;
}

// Matches level and message text, so other records logged during a scan do not disturb the count.
std::size_t warnings(const log::ScopedCapture& capture) {
    std::size_t n = 0;
    for (const auto& r : capture.records()) n += r.level == log::Level::Warn && r.message == "skipped chat log";
    return n;
}

TEST(ChatLogScan, MissingFolderOrFileFailsWithTheFolder) {
    TempDir dir;
    write_bytes(dir / "file", "x");
    // A regular file in place of the folder has to fail with the same text as a missing folder.
    for (const fs::path& folder : {dir / "missing", dir / "file"}) {
        ChatLogCache cache;
        auto result = scan_chat_logs(cache, folder);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().full_text(), std::string(kFolderMissing) + folder.string());
    }
}

TEST(ChatLogScan, KeepsRegularTxtFilesOnly) {
    TempDir dir;
    // Gives each log a later message time than the one before, so the expected texts stand in the
    // order of the calls below.
    int t = 0;
    const auto log = [&](const std::string& name, const std::string& text) {
        write_game_log(dir / name, "ch", "Me", {log_line(kT0 + t, "S", text)}, kT0 + t);
        ++t;
    };
    log("NOTES.TXT", "notes");
    log("a.Txt", "a");
    // To std::filesystem "..txt" has the extension ".txt", while ".txt" has none because its only
    // dot comes first. The first is expected in the result, the second is not.
    log("..txt", "dots");
    log(".txt", "hidden");
    log("a.txt.bak", "bak");
    fs::create_directory(dir / "x.txt");
    fs::create_symlink(dir / "a.Txt", dir / "link.txt");
    ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);  // opening it would block the poll
    ChatLogCache cache;
    auto result = scan_chat_logs(cache, dir.path());
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(texts(*result), (std::vector<std::string>{"notes", "a", "dots"}));
    // The link leads to the same log as a.Txt, so its message would be merged away as a duplicate.
    // The number of cached files is what shows that the link was not taken.
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ((*result)[0].channel, "ch");
}

TEST(ChatLogScan, ChannelIsTheFileStemWithoutHeader) {
    TempDir dir;
    write_bytes(dir / "Intel_20240102_030405_1.txt", log_line(kT0, "S", "x") + "\n");
    // The byte \xff cannot occur in UTF-8, so this stem cannot serve as channel text and "Unknown"
    // takes its place.
    write_bytes(dir / std::string("bad\xff.txt"), log_line(kT0 + 1, "S", "y") + "\n");
    ChatLogCache cache;
    auto result = scan_chat_logs(cache, dir.path());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0].channel, "Intel_20240102_030405_1");
    EXPECT_EQ((*result)[1].channel, "Unknown");
}

TEST(ChatLogScan, EmptyFolderGivesNothingAndEmptiesTheCache) {
    TempDir dir;
    write_game_log(dir / "a.txt", "ch", "Me", {log_line(kT0, "S", "x")}, kT0);
    ChatLogCache cache;
    ASSERT_EQ(scan_chat_logs(cache, dir.path())->size(), 1u);
    fs::remove(dir / "a.txt");
    // Leaves the folder with a file in it but no log, so the scan succeeds with an empty result
    // instead of failing.
    write_bytes(dir / "readme.md", "x");
    auto result = scan_chat_logs(cache, dir.path());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_TRUE(cache.empty());
}

TEST(ChatLogScan, ReadsOnlyTheFortyNewestFiles) {
    TempDir dir;
    // Message times rise with i while file times fall. Files are chosen by file time, which leaves
    // out c40, but the result is ordered by message time, so the last text is "39".
    for (int i = 0; i < 41; ++i) {
        write_game_log(dir / ("c" + std::to_string(i) + ".txt"), "ch", "Me",
                       {log_line(kT0 + i, "S", std::to_string(i))},
                       kT0 + 1000 - i);  // c0 newest, c40 oldest
    }
    ChatLogCache cache;
    auto result = scan_chat_logs(cache, dir.path());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), 40u);
    EXPECT_EQ(result->back().text, "39");
    EXPECT_FALSE(cache.contains(dir / "c40.txt"));
    // The oldest becomes the newest: it is read, and the one pushed out leaves the cache.
    set_mtime(dir / "c40.txt", kT0 + 2000);
    result = scan_chat_logs(cache, dir.path());
    ASSERT_TRUE(result);
    // The message of c40 has the latest time, kT0 + 40, so it comes last as soon as its file is
    // among the forty.
    EXPECT_EQ(result->back().text, "40");
    EXPECT_TRUE(cache.contains(dir / "c40.txt"));
    EXPECT_FALSE(cache.contains(dir / "c39.txt"));
}

TEST(ChatLogScan, SizeLimitIsExactAndAnOversizedFileIsSkippedOnce) {
    TempDir dir;
    const std::string message = utf16_bytes(log_line(kT0, "S", "big") + "\n");
    write_bytes(dir / "exact.txt", message);
    // Growing the file adds zero bytes after the line feed. They form a last line that is never
    // ended and so gives no message, while "big" is still read.
    fs::resize_file(dir / "exact.txt", kMaxChatLogBytes);
    write_bytes(dir / "over.txt", utf16_bytes(log_line(kT0 + 1, "S", "over") + "\n"));
    fs::resize_file(dir / "over.txt", kMaxChatLogBytes + 1);
    write_game_log(dir / "small.txt", "ch", "Me", {log_line(kT0 + 2, "S", "small")}, kT0);
    log::ScopedCapture capture;
    ChatLogCache cache;
    // The second pass finds both files unchanged: the messages must come back again, but the
    // warning about over.txt must not.
    for (int pass = 0; pass < 2; ++pass) {
        auto result = scan_chat_logs(cache, dir.path());
        ASSERT_TRUE(result) << result.error().full_text();
        EXPECT_EQ(texts(*result), (std::vector<std::string>{"big", "small"}));
    }
    ASSERT_EQ(warnings(capture), 1u);
    EXPECT_EQ(capture.records().front().field("error"), std::string(kFileOverLimit) + (dir / "over.txt").string());
}

TEST(ChatLogScan, UndecodableFileIsSkippedOncePerVersion) {
    TempDir dir;
    // There is no byte-order mark to announce UTF-16, and \xff is not valid UTF-8, so decoding
    // fails.
    write_bytes(dir / "bad.txt", log_line(kT0, "S", "bad \xff") + "\n");
    set_mtime(dir / "bad.txt", kT0);
    write_bytes(dir / "good.txt", log_line(kT0, "S", "good") + "\n");
    log::ScopedCapture capture;
    ChatLogCache cache;
    EXPECT_EQ(texts(*scan_chat_logs(cache, dir.path())), std::vector<std::string>{"good"});
    EXPECT_EQ(texts(*scan_chat_logs(cache, dir.path())), std::vector<std::string>{"good"});
    ASSERT_EQ(warnings(capture), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves open what follows it.
    EXPECT_EQ(capture.records().front().field("error").rfind(
                  std::string(kDecodeFailed) + (dir / "bad.txt").string() + ": " + std::string(kNotUtf8OrUtf16), 0),
              0u);
    // A new version of the file is read again.
    write_bytes(dir / "bad.txt", log_line(kT0 + 1, "S", "mended") + "\n");
    EXPECT_EQ(texts(*scan_chat_logs(cache, dir.path())), (std::vector<std::string>{"good", "mended"}));
}

TEST(ChatLogScan, LastLineIsReadOnceTheGameEndsIt) {
    TempDir dir;
    const auto path = dir / "ch.txt";
    // A line without its line feed may still be in the middle of being written, so it must not be
    // reported yet.
    write_bytes(path, log_line(kT0, "S", "no line feed"));
    ChatLogCache cache;
    EXPECT_TRUE(scan_chat_logs(cache, dir.path())->empty());
    write_bytes(path, log_line(kT0, "S", "one") + "\n" + log_line(kT0 + 1, "S", "half"));
    EXPECT_EQ(texts(*scan_chat_logs(cache, dir.path())), std::vector<std::string>{"one"});
    // The appended line feed changes the size of the file, so the cached result no longer applies
    // and "half" is picked up.
    write_bytes(path, "\n", true);
    EXPECT_EQ(texts(*scan_chat_logs(cache, dir.path())), (std::vector<std::string>{"one", "half"}));
}

TEST(ChatLogScan, UnchangedFileIsTakenFromTheCache) {
    TempDir dir;
    const auto path = dir / "ch.txt";
    // "aaaa" and the later "bbbb" have the same length, so once the time is set back, size and
    // time cannot tell the two contents apart.
    write_bytes(path, log_line(kT0, "S", "aaaa") + "\n");
    set_mtime(path, kT0);
    ChatLogCache cache;
    ASSERT_EQ(texts(*scan_chat_logs(cache, dir.path())), std::vector<std::string>{"aaaa"});
    // Same size and time: not read again.
    write_bytes(path, log_line(kT0, "S", "bbbb") + "\n");
    set_mtime(path, kT0);
    EXPECT_EQ(texts(*scan_chat_logs(cache, dir.path())), std::vector<std::string>{"aaaa"});
    // One nanosecond is enough to make a new version, so times must be compared in full and not in
    // whole seconds.
    set_mtime(path, kT0, 1);
    EXPECT_EQ(texts(*scan_chat_logs(cache, dir.path())), std::vector<std::string>{"bbbb"});
}

TEST(ChatLogScan, KeepsTheLastFiveHundredOfAFileAndOfThePass) {
    TempDir dir;
    std::vector<std::string> lines;
    for (int i = 0; i < 600; ++i) lines.push_back(log_line(kT0 + i, "S", "a" + std::to_string(i)));
    write_game_log(dir / "a.txt", "ch", "Me", lines, kT0);
    ChatLogCache cache;
    auto result = scan_chat_logs(cache, dir.path());
    ASSERT_EQ(result->size(), 500u);
    // Of a0 to a599 the last 500 remain, which makes a100 the first. The cache holds the shortened
    // list too, not all 600.
    EXPECT_EQ(result->front().text, "a100");
    EXPECT_EQ(cache.at(dir / "a.txt").messages.size(), 500u);
    // A second file of 300 newer messages: the newest 500 of both, oldest first.
    lines.clear();
    // These times start at kT0 + 1000, after the last one of a.txt at kT0 + 599, so the two files
    // do not interleave.
    for (int i = 0; i < 300; ++i) lines.push_back(log_line(kT0 + 1000 + i, "S", "b" + std::to_string(i)));
    write_game_log(dir / "b.txt", "ch", "Me", lines, kT0 + 1);
    result = scan_chat_logs(cache, dir.path());
    ASSERT_EQ(result->size(), 500u);
    // All 300 messages of b.txt fit, which leaves room for 200 of a.txt: a400 to a599.
    EXPECT_EQ(result->front().text, "a400");
    EXPECT_EQ(result->back().text, "b299");
    EXPECT_TRUE(std::is_sorted(result->begin(), result->end(), [](const auto& a, const auto& b) {
        return a.time != b.time ? a.time < b.time : a.id < b.id;
    }));
}

TEST(ChatLogScan, SameLineOnceButOncePerListener) {
    TempDir dir;
    const std::string line = log_line(kT0, "Scout", "Jita +1");
    // Listener Me has the line three times, twice in this file and once in b.txt, and these become
    // one message. The copy of Alt stays separate, so four lines give two messages.
    write_game_log(dir / "a.txt", "Intel", "Me", {line, line}, kT0);
    write_game_log(dir / "b.txt", "Intel", "Me", {line}, kT0 + 1);
    write_game_log(dir / "c.txt", "Intel", "Alt", {line}, kT0 + 2);
    ChatLogCache cache;
    auto result = scan_chat_logs(cache, dir.path());
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0].listener, "Alt");  // equal times: the identity key decides
    EXPECT_EQ((*result)[1].listener, "Me");
}

}  // namespace
}  // namespace tavrik::tools::logs

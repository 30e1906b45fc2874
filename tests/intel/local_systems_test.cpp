/*
 * Checks how a character's current solar system is read from Local chat logs, from the file name
 * filter and the parser for one message up to the scan of a whole folder. The folder tests write
 * logs into a temporary directory, scan it with track_local_systems and compare the returned map
 * of listener to system. One LocalLogCache is passed to all scans of a test, so later scans also
 * check which entries it keeps, drops or refreshes. Message times are offsets in seconds from kT0,
 * which makes order and ties explicit.
 */
#include "tools/logs/local_systems.h"

#include <gtest/gtest.h>

#include "chat_log_files.h"
#include "support/temp_dir.h"
#include "tools/logs/local_fix.h"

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

std::string changed(std::string_view system) { return "Channel changed to Local : " + std::string(system); }

TEST(LocalLogName, MatchesTheGamesLocalLogNames) {
    // The prefix ignores case and must include the underscore; "local_.txt" shows that nothing is
    // needed between it and the extension.
    for (const char* name : {"Local_20240102_030405_1.txt", "LOCAL_x.TXT", "本地_x.txt", "local_.txt"}) {
        EXPECT_TRUE(is_local_log_name(name)) << name;
    }
    for (const char* name : {"local.txt", "Locals_x.txt", "local_x.txt.bak", "xlocal_x.txt", "本地x.txt"}) {
        EXPECT_FALSE(is_local_log_name(name)) << name;
    }
}

TEST(LocalFix, ReadsTheSystemMessageOfTheGame) {
    struct Case {
        const char* sender;
        std::string text;
        std::optional<std::string> system;
    };
    // The sender is compared without case, but the phrase is not: "channel changed to local" gives
    // nothing. Either colon width is accepted, and spaces and asterisks around the name are
    // stripped, so a name made of asterisks alone leaves nothing. The length limit is inclusive:
    // 100 letters pass, 101 do not.
    const Case cases[] = {
        {"EVE System", "Channel changed to Local : Jita*", "Jita"},
        {"eve system", "Channel changed to Local:New Caldari", "New Caldari"},
        {"EVE系统", "频道更换为本地：Jita＊", "Jita"},
        {"EVE 系统", "频道更换为本地:1DQ1-A * ＊ ", "1DQ1-A"},
        {"EVE System", "Channel changed to Local :  \u3000Jita\u3000", "Jita"},
        {"Scout", "Channel changed to Local : Jita", std::nullopt},
        {"EVE Systems", "Channel changed to Local : Jita", std::nullopt},
        {"EVE System", "Channel changed to Local :   * *", std::nullopt},
        {"EVE System", "channel changed to local : Jita", std::nullopt},
        {"EVE System", changed(std::string(100, 'x')), std::string(100, 'x')},
        {"EVE System", changed(std::string(101, 'x')), std::nullopt},
    };
    for (const Case& c : cases) {
        ChatMessage m;
        m.sender = c.sender;
        m.text = c.text;
        m.listener = "Me";
        m.time = LogTime{std::chrono::seconds{kT0}};
        const auto fix = local_system_from_message(m);
        EXPECT_EQ(fix ? std::optional(fix->system) : std::nullopt, c.system) << c.sender << " / " << c.text;
        if (fix) {
            EXPECT_EQ(fix->listener, "Me");
        }
    }
}

TEST(LocalSystems, NewestFixPerCharacterWithTiesToTheEarlierLine) {
    TempDir dir;
    // Within one file the later of two lines with the same second wins: Perimeter and Maurasi both
    // stand at kT0 + 5, and Maurasi is expected. The Scout line is newer still, but its sender is
    // not the game.
    write_game_log(dir / "Local_a.txt", "Local", "Pilot",
                   {log_line(kT0, "EVE System", changed("Jita")), log_line(kT0 + 5, "EVE System", changed("Perimeter")),
                    log_line(kT0 + 5, "EVE System", changed("Maurasi")), log_line(kT0 + 6, "Scout", changed("Amarr"))},
                   kT0);
    // Same second in a later file: the file listed first keeps the place.
    write_game_log(dir / "Local_b.txt", "Local", "Pilot", {log_line(kT0 + 5, "EVE System", changed("Sobaseki"))}, kT0);
    // Strictly later in a later file wins; another character; a log without listener header.
    write_game_log(dir / "Local_c.txt", "本地", "Alt", {log_line(kT0, "EVE系统", "频道更换为本地：Ala")}, kT0);
    write_game_log(dir / "local_d.txt", "local", "Alt", {log_line(kT0 + 1, "EVE System", changed("Alamel"))}, kT0);
    // Written as raw bytes with no header, so the newest message in the folder cannot be tied to a
    // character.
    write_bytes(dir / "Local_e.txt", log_line(kT0 + 9, "EVE System", changed("Hek")) + "\n");
    // Not the Local channel, not a Local log name.
    write_game_log(dir / "Local_f.txt", "Intel", "Pilot", {log_line(kT0 + 9, "EVE System", changed("Hek"))}, kT0);
    write_game_log(dir / "Locals_g.txt", "Local", "Pilot", {log_line(kT0 + 9, "EVE System", changed("Hek"))}, kT0);
    fs::create_directory(dir / "local_dir.txt");
    LocalLogCache cache;
    const LocalSystems expected{{"Alt", "Alamel"}, {"Pilot", "Maurasi"}};
    EXPECT_EQ(track_local_systems(cache, dir.path()), expected);
    // Files a to f have entries, even e and f, which name no system; the "Locals_" file and the
    // directory have none.
    EXPECT_EQ(cache.size(), 6u);
    EXPECT_FALSE(cache.at(dir / "Local_e.txt").fix);
    EXPECT_EQ(track_local_systems(cache, dir.path()), expected);
}

TEST(LocalSystems, MissingFolderGivesNothingAndKeepsTheCache) {
    TempDir dir;
    write_game_log(dir / "logs" / "Local_a.txt", "Local", "Pilot", {log_line(kT0, "EVE System", changed("Jita"))}, kT0);
    LocalLogCache cache;
    EXPECT_EQ(track_local_systems(cache, dir / "logs").size(), 1u);
    fs::rename(dir / "logs", dir / "moved");
    // A folder that has gone gives an empty map but evicts nothing, unlike a single file that
    // grows past the size limit.
    EXPECT_TRUE(track_local_systems(cache, dir / "logs").empty());
    EXPECT_EQ(cache.size(), 1u);
}

TEST(LocalSystems, OversizedLogIsSkippedAndLeavesTheCache) {
    TempDir dir;
    const auto path = dir / "Local_a.txt";
    write_game_log(path, "Local", "Pilot", {log_line(kT0, "EVE System", changed("Jita"))}, kT0);
    LocalLogCache cache;
    EXPECT_EQ(track_local_systems(cache, dir.path()), (LocalSystems{{"Pilot", "Jita"}}));
    // One byte over the limit drops both the result and the entry. The limit itself is still
    // accepted below, where the text is followed by the zero bytes that resize_file added.
    fs::resize_file(path, kMaxLocalLogBytes + 1);
    EXPECT_TRUE(track_local_systems(cache, dir.path()).empty());
    EXPECT_TRUE(cache.empty());
    fs::resize_file(path, kMaxLocalLogBytes);
    EXPECT_EQ(track_local_systems(cache, dir.path()), (LocalSystems{{"Pilot", "Jita"}}));
}

TEST(LocalSystems, HalfWrittenLineDoesNotNameASystem) {
    TempDir dir;
    const auto path = dir / "Local_a.txt";
    const std::string head = game_log_text("Local", "Pilot", {log_line(kT0, "EVE System", changed("Jita"))});
    // The line end matters here: cutting five characters removes "mel" and "\r\n" and leaves
    // "Ala", itself a system name, so only the missing line end shows that the line is unfinished.
    const std::string next = log_line(kT0 + 60, "EVE System", changed("Alamel")) + "\r\n";
    // The game has written "…Local : Ala" of "…Local : Alamel" so far.
    write_bytes(path, utf16_bytes(head + next.substr(0, next.size() - 5)));
    LocalLogCache cache;
    EXPECT_EQ(track_local_systems(cache, dir.path()), (LocalSystems{{"Pilot", "Jita"}}));
    // Half of a UTF-16 code unit written: the system named above is not lost.
    write_bytes(path, utf16_bytes(head + next).substr(0, utf16_bytes(head + next).size() - 1));
    // Alamel is now spelled out in full, but one byte of the closing "\n" is missing, so the line
    // still does not count.
    EXPECT_EQ(track_local_systems(cache, dir.path()), (LocalSystems{{"Pilot", "Jita"}}));
    write_bytes(path, utf16_bytes(head + next));
    // The last byte completes the line. Being 60 seconds newer it replaces Jita, so a cached
    // result must not outlive a change of the file.
    EXPECT_EQ(track_local_systems(cache, dir.path()), (LocalSystems{{"Pilot", "Alamel"}}));
}

}  // namespace
}  // namespace tavrik::tools::logs

/*
 * Checks the two JSON files of the tool, one for alarm settings and one for recognition tabs: the
 * exact text written, what the parsers accept, and what happens to a file on disk. Loading falls
 * back to defaults or an empty list and reports a FileState beside them. That state is then handed
 * to the first save, which moves a damaged file aside before writing the new one. A file that
 * cannot be read is left alone, and its error is given to the caller. The tests use temporary
 * folders and a clock set by hand.
 */
#include "tools/local_warning/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "core/clock.h"
#include "core/error_text.h"
#include "support/ordinary_user.h"
#include "support/temp_dir.h"
#include "tools/local_warning/tabs_file.h"

namespace tavrik::tools::local_warning {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// 2026-03-04 05:06:07 UTC
const Clock::WallTime kStamp = Clock::WallTime(std::chrono::seconds(1772600767));

TEST(AlarmSettings, DefaultsWriteTheFiveKeysByteForByte) {
    // Fixes the order of the keys, the indent of two spaces, the decimal point in a whole volume
    // and the missing newline at the end. Text outside ASCII is written as it is, without escapes.
    EXPECT_EQ(serialize_settings(Settings{}),
              "{\n"
              "  \"local_alarm_sound\": \"\",\n"
              "  \"volume\": 70.0,\n"
              "  \"voice_enabled\": true,\n"
              "  \"local_voice_template\": \"本地 {system} 发现 {count} 名敌人\",\n"
              "  \"voice_template\": \"零 跳外，{system} 发现 {count} 名敌人\"\n"
              "}");
}

TEST(AlarmSettings, VolumeIsWrittenInItsShortestFormAndSaturates) {
    struct Case {
        const char* read;
        const char* written;
    };
    // The volume is a float, and a value beyond its range becomes the largest finite one,
    // 3.4028235e+38, with its sign kept. There is no clamping to a range of loudness: 250 and -5
    // come back unchanged.
    const Case cases[] = {{"70", "70.0"},
                          {"35.5", "35.5"},
                          {"0.1", "0.1"},
                          {"250", "250.0"},
                          {"-5", "-5.0"},
                          {"1e39", "3.4028235e+38"},
                          {"-1e39", "-3.4028235e+38"}};
    for (const Case& c : cases) {
        auto settings = parse_settings(std::string("{\"volume\": ") + c.read + "}");
        ASSERT_TRUE(settings) << c.read;
        const std::string bytes = serialize_settings(*settings);
        // The search includes the comma and line break, so a longer number that merely starts with
        // the expected digits does not match.
        EXPECT_NE(bytes.find(std::string("\"volume\": ") + c.written + ",\n"), std::string::npos) << bytes;
        auto again = parse_settings(bytes);  // what was written reads back
        ASSERT_TRUE(again) << bytes;
        EXPECT_EQ(again->volume, settings->volume);
    }
}

TEST(AlarmSettings, AbsentKeysTakeDefaultsAndBadFilesAreInvalid) {
    auto only_volume = parse_settings("{\"volume\": 35}");
    ASSERT_TRUE(only_volume);
    Settings expected;
    expected.volume = 35.0f;
    EXPECT_EQ(*only_volume, expected);
    // An unknown key is passed over whatever its value is, so it does not make a file invalid.
    EXPECT_TRUE(parse_settings("{\"other\": [1, 2], \"voice_enabled\": false}"));
    // Known keys are strict: a wrong type, a null or a key given twice spoils the file, and so
    // does text after the object or a top level that is not an object.
    for (const char* bad : {"{\"voice_enabled\": \"yes\"}", "{\"volume\": 1, \"volume\": 2}", "{} x", "[]",
                            "{\"volume\": \"70\"}", "not json", "{\"local_alarm_sound\": null}"}) {
        EXPECT_FALSE(parse_settings(bad)) << bad;
    }
}

// The name a file set aside in `dir` took: "<name>.broken-<stamp>".
std::string aside_name(const std::filesystem::path& dir, const std::string& name) {
    const auto names = test::entries(dir);
    EXPECT_EQ(names.size(), 1u);
    if (names.size() != 1) return {};
    // The inner replace escapes the dots of the name, turning local-warning.json into
    // local-warning\.json, so that they match only dots. The stamp is checked by its shape, eight
    // digits, a dash and six digits, and not by its value.
    EXPECT_TRUE(std::regex_match(
        names[0], std::regex(std::regex_replace(name, std::regex(R"(\.)"), R"(\.)") + R"(\.broken-\d{8}-\d{6})")))
        << names[0];
    return names[0];
}

// Loading changes nothing: a broken file stays until the first save sets it aside, which then
// writes the settings in use; a file that cannot be read stays and says why.
TEST(AlarmSettings, ABrokenFileIsSetAsideByTheFirstSaveAndAnUnreadableOneStays) {
    TempDir dir;
    std::optional<Error> unreadable;
    // Starts at a value the first load must not leave, so the check for Loaded shows that the
    // state was really set. A missing file counts as loaded.
    auto state = settings_file::FileState::Unreadable;
    EXPECT_EQ(load_settings(dir.path(), &unreadable, &state), Settings{});
    EXPECT_FALSE(unreadable);  // a first run
    EXPECT_EQ(state, settings_file::FileState::Loaded);
    EXPECT_TRUE(test::entries(dir.path()).empty());  // nothing written by loading

    write_text(dir / "local-warning.json", "{\"volume\": 1, \"volume\": 2}");
    EXPECT_EQ(load_settings(dir.path(), &unreadable, &state), Settings{});
    EXPECT_FALSE(unreadable);  // damage is not told
    EXPECT_EQ(state, settings_file::FileState::Damaged);
    EXPECT_EQ(test::entries(dir.path()), std::vector<std::string>{"local-warning.json"});
    Settings changed;
    changed.local_alarm_sound = "/sounds/a.wav";
    ManualClock clock(kStamp);
    // The state goes in as Damaged, which makes the save set the old file aside, and comes back as
    // Loaded, because the file on disk is now a good one.
    EXPECT_EQ(save_settings_change(dir.path(), state, Settings{}, changed, clock).value(), changed);
    EXPECT_EQ(state, settings_file::FileState::Loaded);
    EXPECT_EQ(read_text(dir / "local-warning.json"), serialize_settings(changed));
    std::filesystem::remove(dir / "local-warning.json");
    EXPECT_EQ(read_text(dir / aside_name(dir.path(), "local-warning.json")), "{\"volume\": 1, \"volume\": 2}");
    // Empties the folder, since the next part checks that it holds a single file.
    for (const auto& name : test::entries(dir.path())) std::filesystem::remove(dir / name);

    // A file that cannot be read stays as it is, and says why.
    write_text(dir / "local-warning.json", "{\"volume\": 3}");
    ::chmod((dir / "local-warning.json").c_str(), 0);
    {
        // A mode of 0 does not stop a process with root's capabilities, so they are given up for
        // this block. They are back before the mode is restored and the content is compared.
        test::OrdinaryUser user;
        if (!user.ok()) GTEST_SKIP() << "cannot change this thread's capabilities";
        EXPECT_EQ(load_settings(dir.path(), &unreadable, &state), Settings{});
    }
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(state, settings_file::FileState::Unreadable);
    // The text shown joins what could not be done with the system's reason, here a lack of
    // permission.
    EXPECT_EQ(user_text(unreadable->message(), *unreadable), "无法读取报警设置：权限不足");
    EXPECT_EQ(test::entries(dir.path()), std::vector<std::string>{"local-warning.json"});
    ::chmod((dir / "local-warning.json").c_str(), 0644);
    EXPECT_EQ(read_text(dir / "local-warning.json"), "{\"volume\": 3}");

    // Cleared so that the check below sees the error of the folder case and not the one left from
    // the file before.
    unreadable.reset();
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_directory(dir / "folder" / "local-warning.json");  // a folder cannot be read
    EXPECT_EQ(load_settings(dir / "folder", &unreadable), Settings{});
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(user_text(unreadable->message(), *unreadable), "无法读取报警设置：不是普通文件");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder" / "local-warning.json"));
}

TEST(AlarmSettings, SavingCreatesTheFolderAndReportsFailures) {
    TempDir dir;
    Settings settings;
    settings.local_alarm_sound = "/sounds/siren.wav";
    // Neither folder exists yet, so the save has to create both levels.
    ASSERT_TRUE(save_settings(dir / "a" / "b", settings));
    EXPECT_EQ(load_settings(dir / "a" / "b"), settings);
    write_text(dir / "file", "x");
    auto failed = save_settings(dir / "file", settings);  // a file where the folder should be
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().message().empty());
}

TEST(RecognitionTabsFile, IntervalTextsParseStrictly) {
    struct Case {
        const char* text;
        std::uint64_t stored;
        bool valid;
    };
    // An optional plus sign and leading zeros are accepted; spaces, a minus sign and exponents are
    // not. Text that does not parse is stored as 10. A number that parses is stored as it is, even
    // outside the valid range of 1 to 999: 1000 stays 1000 but is not valid. The largest 64-bit
    // value still parses, and one more overflows and gives 10.
    const Case cases[] = {
        {"15", 15, true},
        {"+15", 15, true},
        {"010", 10, true},
        {"999", 999, true},
        {"0", 0, false},
        {"1000", 1000, false},
        {"abc", 10, false},
        {" 15", 10, false},
        {"15 ", 10, false},
        {"-5", 10, false},
        {"", 10, false},
        {"+", 10, false},
        {"-", 10, false},
        {"1e2", 10, false},
        {"18446744073709551615", 18446744073709551615u, false},
        {"18446744073709551616", 10, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stored_interval(c.text), c.stored) << c.text;
        EXPECT_EQ(interval_valid(c.text), c.valid) << c.text;
    }
}

TEST(RecognitionTabsFile, WritesAndReadsEveryField) {
    // The two tabs complement each other: where one has a region, a keyword or a frame size, the
    // other has none. The quotes in the title test escaping, and the spaces around the keyword
    // must survive, as it is not trimmed.
    const std::vector<SavedTab> tabs = {
        {"id-1", "EVE - Ashen \"Vale\"", 15, Region{1, 2, 300, 400}, " CLS ", std::nullopt, FrameSize{1920, 1080}},
        {"id-2", "", 10, std::nullopt, "", Region{5, 6, 70, 80}, std::nullopt},
    };
    const std::string bytes = serialize_tabs(tabs);
    const std::string head =
        "[\n  {\n    \"id\": \"id-1\",\n    \"title\": \"EVE - Ashen \\\"Vale\\\"\",\n    \"interval\": 15,\n"
        "    \"roi\": [\n      1,\n      2,\n      300,\n      400\n    ],\n    \"keyword\": \" CLS \",\n"
        "    \"keyword_roi\": null,\n";
    // Only the start of the text is fixed byte for byte; the remaining fields are covered by
    // reading everything back.
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    EXPECT_EQ(bytes.back(), ']');
    auto read = parse_tabs(bytes);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, tabs);
    EXPECT_EQ(serialize_tabs({}), "[]");
}

TEST(RecognitionTabsFile, OneBadTabMakesTheWholeFileInvalid) {
    const std::string good = R"({"id": "a", "title": "t", "interval": 5})";
    auto minimal = parse_tabs("[" + good + "]");
    ASSERT_TRUE(minimal);
    // The id, title and interval are enough. Absent regions and frame size become nullopt, and an
    // absent keyword becomes an empty string.
    EXPECT_EQ((*minimal)[0], (SavedTab{"a", "t", 5, std::nullopt, "", std::nullopt, std::nullopt}));
    EXPECT_TRUE(parse_tabs(R"([{"title": "t", "interval": 5, "id": "a", "extra": {"x": [1]}, "roi": null}])"));
    // Null is allowed for a region but not for the keyword. 4294967296 is one more than 32 bits
    // can hold and is refused instead of being cut to 0. A byte order mark before the array is
    // refused as well.
    const char* bad[] = {
        R"([{"id": "a", "title": "t", "interval": "10"}])",
        R"([{"id": "a", "title": "t", "interval": -1}])",
        R"([{"id": "a", "title": "t", "interval": 1.5}])",
        R"([{"id": "a", "title": "t"}])",
        R"([{"id": "a", "title": "t", "interval": 5, "roi": [1, 2, 3]}])",
        R"([{"id": "a", "title": "t", "interval": 5, "roi": [1, 2, 3, 4294967296]}])",
        R"([{"id": "a", "title": "t", "interval": 5, "region_frame_size": [1, 2, 3]}])",
        R"([{"id": "a", "title": "t", "interval": 5, "keyword": null}])",
        R"([{"id": "a", "id": "b", "title": "t", "interval": 5}])",
        "[] x",
        "\xEF\xBB\xBF[]",
        "{}",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_tabs(text)) << text;
    // The good tab comes first, so this shows that tabs already read are not returned when a later
    // entry is bad.
    EXPECT_FALSE(parse_tabs("[" + good + ", 7]"));
}

TEST(RecognitionTabsFile, TheFirstSaveKeepsABrokenFileAsideAndSavesReplaceAtomically) {
    TempDir dir;
    EXPECT_TRUE(load_tabs(dir.path()).empty());
    write_text(dir / "ocr-tabs.json", R"([{"id": "a", "title": "t", "interval": "10"}])");
    std::optional<Error> unreadable;
    // Starts as Loaded, so that Damaged can only come from the load.
    auto state = settings_file::FileState::Loaded;
    EXPECT_TRUE(load_tabs(dir.path(), &unreadable, &state).empty());
    EXPECT_FALSE(unreadable);
    EXPECT_EQ(state, settings_file::FileState::Damaged);
    ManualClock clock(kStamp);
    const std::vector<SavedTab> tabs = {{"b", "EVE - B", 7}};
    // The earlier list is empty because the damaged file gave no tabs. The result is what was
    // saved, which here equals the new list.
    EXPECT_EQ(save_tabs_change(dir.path(), state, {}, tabs, clock).value(), tabs);
    EXPECT_EQ(read_text(dir / "ocr-tabs.json"), serialize_tabs(tabs));
    std::filesystem::remove(dir / "ocr-tabs.json");
    EXPECT_EQ(read_text(dir / aside_name(dir.path(), "ocr-tabs.json")),
              R"([{"id": "a", "title": "t", "interval": "10"}])");
    ASSERT_TRUE(save_tabs(dir / "new", {{"a", "t", 5}}));
    EXPECT_EQ(test::entries(dir / "new"), std::vector<std::string>{"ocr-tabs.json"});  // no temporary left
    EXPECT_EQ(load_tabs(dir / "new").size(), 1u);

    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_directory(dir / "folder" / "ocr-tabs.json");
    EXPECT_TRUE(load_tabs(dir / "folder", &unreadable).empty());
    // The pointer still held no error after the damaged file, so this one comes from the folder in
    // the file's place.
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(user_text(unreadable->message(), *unreadable), "无法读取识别设置：不是普通文件");
}

}  // namespace
}  // namespace tavrik::tools::local_warning

/*
 * Checks how a Preferences value becomes JSON text, how such text is read back, and how tools.json
 * is loaded and saved. The format tests stay in memory and compare exact output, accepted
 * variants, and faults with their message and position. The file tests point TAVRIK_DATA_DIR at a
 * temporary folder, so load_preferences and save_preferences work there. kWorkedExample and
 * worked_example() are the same settings as text and as a value, so a change to one needs the same
 * change to the other.
 */
#include "tools/preferences/preferences.h"

#include <gtest/gtest.h>

#include "support/env.h"
#include "support/read_only.h"
#include "support/temp_dir.h"

namespace tavrik::tools::preferences {

using test::entries;
using test::read_text;
using test::TempDir;
using test::write_text;

// The file of a user who chose a chat-log folder, the channel Intel, the character
// Pilot One, typed Jita, left speech on and chose 简体中文 without a service.
const char* const kWorkedExample =
    "{\n"
    "  \"log_directory\": \"D:\\\\EVE\\\\logs\\\\Chatlogs\",\n"
    "  \"profile_directory\": \"\",\n"
    "  \"channel\": \"Intel\",\n"
    "  \"character\": \"Pilot One\",\n"
    "  \"origin\": \"Jita\",\n"
    "  \"manual_alert_position\": true,\n"
    "  \"mute_channel_alerts\": false,\n"
    "  \"endpoint\": \"\",\n"
    "  \"model\": \"\",\n"
    "  \"language\": \"简体中文\"\n"
    "}";

Preferences worked_example() {
    Preferences p;
    p.log_directory = "D:\\EVE\\logs\\Chatlogs";
    p.channel = "Intel";
    p.character = "Pilot One";
    p.origin = "Jita";
    p.manual_alert_position = true;
    p.language = "简体中文";
    return p;
}

TEST(PreferencesFormat, WorkedExampleAndDefaultsAreWrittenByteForByte) {
    // Comparing whole strings fixes the field order, the two-space indent and the missing newline
    // at the end. Empty texts and false flags are still written, so the default value yields all
    // ten keys.
    EXPECT_EQ(serialize_preferences(worked_example()).value(), kWorkedExample);
    EXPECT_EQ(serialize_preferences({}).value(),
              "{\n  \"log_directory\": \"\",\n  \"profile_directory\": \"\",\n  \"channel\": \"\",\n"
              "  \"character\": \"\",\n  \"origin\": \"\",\n  \"manual_alert_position\": false,\n"
              "  \"mute_channel_alerts\": false,\n  \"endpoint\": \"\",\n  \"model\": \"\",\n"
              "  \"language\": \"\"\n}");
    EXPECT_EQ(parse_preferences(kWorkedExample).value(), worked_example());
}

TEST(PreferencesFormat, AwkwardTextsRoundTripAndEscapeOnlyWhatJsonRequires) {
    Preferences p;
    p.channel = "quote \" backslash \\ slash /";
    // A C++ \x escape takes in every hex digit that follows, so \x01 ends here only because the
    // letter u is not one. A digit or a letter from a to f in its place would change the byte.
    p.character = "tab\tnl\ncr\rbs\bff\fone\x01unit\x1f";
    p.origin = "旧金山 · Jita";
    p.endpoint = "https://example.org/v1?q=<&>";
    p.profile_directory = "/home/pilot/文档/CCP";
    p.mute_channel_alerts = true;
    const std::string text = serialize_preferences(p).value();
    EXPECT_NE(text.find(R"("quote \" backslash \\ slash /")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("tab\tnl\ncr\rbs\bff\fone\u0001unit\u001f")"), std::string::npos) << text;
    EXPECT_NE(text.find("\"旧金山 · Jita\""), std::string::npos) << text;
    EXPECT_EQ(parse_preferences(text).value(), p);

    Preferences bad;
    bad.log_directory = std::string("/tmp/\xff");
    EXPECT_EQ(serialize_preferences(bad).error().full_text(), "path contains invalid UTF-8 characters");
}

TEST(PreferencesFormat, AcceptedFormsFillMissingFieldsWithDefaults) {
    Preferences jita;
    jita.origin = "Jita";
    Preferences intel;
    intel.channel = "Intel";
    Preferences escaped;
    escaped.channel = "中文😀";
    // An array is read by position in the order the fields are written, so the third element of
    // ["", "", "Intel"] is the channel and the fields after it keep their defaults. Unknown keys
    // are skipped with whatever is nested in them.
    const struct {
        const char* text;
        Preferences expected;
    } cases[] = {
        {"{}", {}},
        {"[]", {}},
        {" \r\n\t{ } \r\n", {}},
        {R"({"origin": "Jita"})", jita},
        {R"({"future": {"a": [1, -2.5e3, {"b": null}], "a": true}, "channel": "Intel", "x": []})", intel},
        {R"(["D:\\EVE\\logs\\Chatlogs", "", "Intel", "Pilot One", "Jita", true, false, "", "", "简体中文"])",
         worked_example()},
        {R"(["", "", "Intel"])", intel},
        {R"({"channel": "\u4e2d\u6587\ud83d\ude00"})", escaped},
    };
    for (const auto& c : cases) {
        auto parsed = parse_preferences(c.text);
        ASSERT_TRUE(parsed) << c.text << " -> " << parsed.error().full_text();
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(PreferencesFormat, EachFaultIsDescribedWithItsPosition) {
    // A scalar of the wrong type is reported at its last character: in {"channel": null} the word
    // null fills columns 13 to 16, hence 16. An object or array is reported one character before
    // it opens: in {"language": [1]} the bracket is column 14 and the report says 13.
    const struct {
        // A std::string because the last case is built at run time: 200 brackets behind a prefix
        // of 6 characters. Column 134 is therefore the 128th bracket, where reading stops instead
        // of following the nesting to its end.
        std::string text;
        const char* cause;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n \t", "EOF while parsing a value at line 2 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {R"({"channel": null})", "invalid type: null, expected a string at line 1 column 16"},
        {"{\n  \"channel\": true\n}", "invalid type: boolean `true`, expected a string at line 2 column 17"},
        {R"({"mute_channel_alerts": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 25"},
        {R"({"manual_alert_position": "yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 31"},
        {R"({"log_directory": null})", "invalid type: null, expected path string at line 1 column 22"},
        {R"({"profile_directory": {}})", "invalid type: map, expected path string at line 1 column 22"},
        {R"({"language": [1]})", "invalid type: sequence, expected a string at line 1 column 13"},
        {R"({"model": -1.5})", "invalid type: floating point `-1.5`, expected a string at line 1 column 14"},
        {"null", "invalid type: null, expected struct Preferences at line 1 column 4"},
        {"\"x\"", "invalid type: string \"x\", expected struct Preferences at line 1 column 3"},
        {"7", "invalid type: integer `7`, expected struct Preferences at line 1 column 1"},
        {R"({"channel": "a", "channel": "b"})", "duplicate field `channel` at line 1 column 26"},
        {R"({"x": 1, "x": 2})", "duplicate field `x` at line 1 column 12"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {R"(["","","","","",false,false,"","","","x"])", "trailing characters at line 1 column 38"},
        {"[1]", "invalid type: integer `1`, expected path string at line 1 column 2"},
        {R"({"channel": "a",})", "trailing comma at line 1 column 17"},
        {R"({"channel" "a"})", "expected `:` at line 1 column 12"},
        {"{\"channel\": \"ab", "EOF while parsing a string at line 1 column 15"},
        {"{\"channel\": \"a\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
        {"{\"channel\": \"\xff\"}", "invalid unicode code point at line 1 column 15"},
        {R"({"channel": "\x"})", "invalid escape at line 1 column 15"},
        {R"({channel: 1})", "key must be a string at line 1 column 2"},
        {R"({"x": [1 2]})", "expected `,` or `]` at line 1 column 10"},
        {R"({"x": tru})", "expected ident at line 1 column 10"},
        {"{\"x\": " + std::string(200, '[') + std::string(200, ']') + "}",
         "recursion limit exceeded at line 1 column 134"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_preferences(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().full_text(), c.cause) << c.text;
    }
}

// dir_ has to be declared first because env_ and file_ are built from it. Members are destroyed in
// reverse order, so the folder also outlives the variable that names it.
class PreferencesFile : public ::testing::Test {
protected:
    TempDir dir_;
    test::ScopedEnv env_{"TAVRIK_DATA_DIR", (dir_ / "data").string()};
    std::filesystem::path file_ = dir_ / "data" / "tools.json";
};

TEST_F(PreferencesFile, MissingFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(preferences_path(), file_);
    EXPECT_EQ(load_preferences().value(), Preferences{});
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data"));
}

TEST_F(PreferencesFile, SaveCreatesTheFolderWritesTheSameBytesTwiceAndLoadsBack) {
    ASSERT_TRUE(save_preferences(worked_example()));
    EXPECT_EQ(read_text(file_), kWorkedExample);
    ASSERT_TRUE(save_preferences(worked_example()));
    EXPECT_EQ(read_text(file_), kWorkedExample);
    // The second save replaces an existing file; a temporary left behind by either save would show
    // up in this list.
    EXPECT_EQ(entries(dir_ / "data"), std::vector<std::string>{"tools.json"});
    EXPECT_EQ(load_preferences().value(), worked_example());
}

TEST_F(PreferencesFile, UnreadableOrCorruptFilesFailAndStayAsTheyWere) {
    // A folder where the file should be: not a first run.
    std::filesystem::create_directories(file_);
    auto folder = load_preferences();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "无法读取 " + file_.string());
    EXPECT_EQ(folder.error().causes().size(), 1u);
    // The folder named tools.json has to go before a file can be written under that name; its
    // parent stays for that write.
    std::filesystem::remove(file_);

    // A data "folder" that is a file: the metadata fails otherwise than "not found".
    const TempDir other;
    write_text(other / "file", "x");
    test::ScopedEnv inside("TAVRIK_DATA_DIR", (other / "file").string());
    auto not_dir = load_preferences();
    ASSERT_FALSE(not_dir);
    EXPECT_EQ(not_dir.error().message(), "无法读取 " + (other / "file" / "tools.json").string());

    write_text(file_, "{\"channel\": null}");
    // The corrupt file lies in the first data folder, so the variable has to point there again.
    // Without this line the load would still look below a regular file.
    test::ScopedEnv back("TAVRIK_DATA_DIR", (dir_ / "data").string());
    auto corrupt = load_preferences();
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error().full_text(),
              "工具配置损坏，请修复 tools.json 后重试: invalid type: null, expected a string at line 1 column 16");
    EXPECT_EQ(read_text(file_), "{\"channel\": null}");
}

TEST_F(PreferencesFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
    ASSERT_TRUE(save_preferences(worked_example()));
    {
        test::ReadOnlyFolder read_only(dir_ / "data");
        if (!read_only.ok()) GTEST_SKIP() << "no way to make a folder read-only here";
        auto saved = save_preferences({});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message(), "保存工具配置失败");
        EXPECT_EQ(saved.error().causes().size(), 1u) << saved.error().full_text();
    }
    EXPECT_EQ(read_text(file_), kWorkedExample);
    EXPECT_EQ(entries(dir_ / "data"), std::vector<std::string>{"tools.json"});

    // A folder that cannot be created, and a path without any folder.
    write_text(dir_ / "blocker", "x");
    // blocker is a regular file, so no folder can be made below it. The bare name in the last
    // check has an empty parent path and is refused with a message of its own, with no cause
    // appended.
    auto blocked = save_preferences_to(dir_ / "blocker" / "sub" / "tools.json", {});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "保存工具配置失败");
    EXPECT_EQ(save_preferences_to("tools.json", {}).error().full_text(), "配置目录无效");
}

}  // namespace tavrik::tools::preferences

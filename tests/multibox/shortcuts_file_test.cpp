/*
 * Checks the JSON text form of the shortcut preferences and how that text is kept on disk. The
 * earlier tests stay in memory and pass texts through the parser and the serializer, while the
 * later ones load and save in a temporary folder. example() and kExample hold the same
 * preferences, once as a value and once as text, and both groups compare against that pair.
 * Together they fix how failures are graded: an absent file gives defaults, a damaged or
 * unreadable one gives an error, and a layout outside the float range costs only that layout.
 */
#include "tools/window_shortcuts/shortcuts_file.h"

#include <gtest/gtest.h>

#include <cmath>

#include "log_count.h"
#include "support/read_only.h"
#include "support/temp_dir.h"

namespace tavrik::tools::window_shortcuts {

using test::entries;
using test::read_text;
using test::TempDir;
using test::write_text;

// Two clients: Alpha (Ctrl+Alt+1, preview on, dragging forbidden, note Main, at 40, 60,
// 320 x 180) and Beta (no hotkey, not switchable, no preview), cycled Beta first.
const char* const kExample = R"({
  "clients": {
    "EVE - Alpha": "Ctrl+Alt+1",
    "EVE - Beta": ""
  },
  "next": "Ctrl+Alt+Right",
  "previews": "Ctrl+Alt+Space",
  "allow_drag": true,
  "options": {
    "EVE - Alpha": {
      "preview": true,
      "switchable": true,
      "allow_drag": false
    },
    "EVE - Beta": {
      "preview": false,
      "switchable": false,
      "allow_drag": null
    }
  },
  "notes": {
    "EVE - Alpha": "Main"
  },
  "order": [
    "EVE - Beta",
    "EVE - Alpha"
  ],
  "layouts": {
    "EVE - Alpha": {
      "x": 40.0,
      "y": 60.0,
      "width": 320.0,
      "height": 180.0
    }
  },
  "previews_hidden": false
})";

// Must stay in step with kExample, since a change to one alone breaks both the byte comparison and
// the read-back. The members not set here keep their defaults, which the text spells out in full.
Preferences example() {
    Preferences p;
    p.clients = {{"EVE - Alpha", "Ctrl+Alt+1"}, {"EVE - Beta", ""}};
    p.next = "Ctrl+Alt+Right";  // a stored file keeps the cycle key it names
    // The three values are preview, switchable and allow_drag, in that order. An empty allow_drag
    // is written as null and is distinct from a stored false.
    p.options = {{"EVE - Alpha", {true, true, false}}, {"EVE - Beta", {false, false, std::nullopt}}};
    p.notes = {{"EVE - Alpha", "Main"}};
    // Beta comes first although the client map sorts Alpha first, so the list has to keep its own
    // order through a save and a load.
    p.order = {"EVE - Beta", "EVE - Alpha"};
    p.layouts = {{"EVE - Alpha", {40, 60, 320, 180}}};
    return p;
}

TEST(ShortcutsFile, ExampleIsWrittenByteForByteAndReadBack) {
    // Comparing the whole text also fixes the indentation, the member order and the absence of a
    // final line break.
    EXPECT_EQ(serialize_window_shortcuts(example()), kExample);
    EXPECT_EQ(parse_window_shortcuts(kExample).value(), example());
    // Default preferences still write every member, with empty maps and lists as {} and [] on one
    // line.
    EXPECT_EQ(serialize_window_shortcuts({}),
              "{\n  \"clients\": {},\n  \"next\": \"Ctrl+Alt+PageDown\",\n  \"previews\": \"Ctrl+Alt+Space\",\n"
              "  \"allow_drag\": true,\n  \"options\": {},\n  \"notes\": {},\n  \"order\": [],\n  \"layouts\": {},\n"
              "  \"previews_hidden\": false\n}");
}

TEST(ShortcutsFile, EmptyObjectAndSingleMemberGiveDefaults) {
    EXPECT_EQ(parse_window_shortcuts("{}").value(), default_window_shortcuts());
    // Unknown members are skipped even when their value is nested, and white space around the
    // object is accepted.
    auto only_next = parse_window_shortcuts(" { \"next\": \"F5\", \"unknown\": [1, {\"a\": null}] } \n").value();
    Preferences expected;
    expected.next = "F5";
    EXPECT_EQ(only_next, expected);
    // The unknown member is gone after the next save.
    EXPECT_EQ(serialize_window_shortcuts(only_next).find("unknown"), std::string::npos);
}

TEST(ShortcutsFile, RefusesDamagedTexts) {
    // One bad member refuses the whole text. A repeated member with a fixed name, such as next or
    // x, is an error here, unlike a repeated client name in the next test. Null is refused for
    // these members even though a client's allow_drag accepts it, and a layout must have all four
    // numbers.
    const char* const cases[] = {
        "",
        "   \n",
        "\xEF\xBB\xBF{}",
        "null",
        "{} x",
        "{}{}",
        R"({"next": "F1", "next": "F2"})",
        R"({"next": null})",
        R"({"allow_drag": null})",
        R"({"order": null})",
        R"({"order": ["a", 1]})",
        R"({"clients": {"a": 1}})",
        R"({"options": {"a": {"preview": null}}})",
        R"({"options": {"a": {"preview": true, "preview": false}}})",
        R"({"layouts": {"a": {"x": 1, "y": 2, "width": 320}}})",
        R"({"layouts": {"a": {"x": 1, "y": 2, "width": 320, "height": "180"}}})",
        R"({"layouts": {"a": {"x": 1, "x": 1, "y": 2, "width": 320, "height": 180}}})",
        R"({"previews_hidden": 0})",
        "[]",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(parse_window_shortcuts(text)) << text;
    }
}

TEST(ShortcutsFile, MapKeysKeepTheirLastValueAndOptionsDefaultAllowDragToNull) {
    auto p = parse_window_shortcuts(R"({
        "clients": {"A": "F1", "B": "F2", "A": "F3"},
        "options": {"A": {"preview": true}, "A": {"switchable": false, "allow_drag": null, "extra": 1}},
        "notes": {"A": "one", "A": "two"},
        "layouts": {"A": {"x": 1, "y": 1, "width": 200, "height": 100}, "A": {"x": 2, "y": 2, "width": 300, "height": 150}}
    })")
                 .value();
    EXPECT_EQ(p.clients, (std::map<std::string, std::string>{{"A", "F3"}, {"B", "F2"}}));
    // The second entry replaces the first one whole. Preview was true in the first, is missing
    // from the second and so ends as false; merging the two would have left it true.
    EXPECT_EQ(p.options.at("A"), (ClientOptions{false, false, std::nullopt}));
    EXPECT_EQ(p.notes.at("A"), "two");
    EXPECT_EQ(p.layouts.at("A"), (PreviewLayout{2, 2, 300, 150}));
}

TEST(ShortcutsFile, LayoutNumbersAreShortestFloatTexts) {
    // Whole numbers keep a ".0", negative zero keeps its sign and exponents carry no plus sign.
    // 1.7777778 has just the digits needed to come back as the same float.
    const std::pair<float, const char*> cases[] = {
        {320.0f, "320.0"},         {180.0f, "180.0"}, {202.5f, "202.5"},
        {-0.0f, "-0.0"},           {0.1f, "0.1"},     {101.25f, "101.25"},
        {1.7777778f, "1.7777778"}, {1e20f, "1e20"},   {3.4028235e38f, "3.4028235e38"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(layout_number_text(value), text);
    // Integers and fractions both load; 320 is written back as 320.0.
    auto p =
        parse_window_shortcuts(R"({"layouts": {"a": {"x": 10, "y": 0.5, "width": 320, "height": 1.5e2}}})").value();
    EXPECT_EQ(p.layouts.at("a"), (PreviewLayout{10, 0.5f, 320, 150}));
    EXPECT_NE(serialize_window_shortcuts(p).find("\"width\": 320.0,"), std::string::npos);
    // The largest float survives a save and a load.
    p.layouts["a"].x = 3.4028235e38f;
    // Printing must not push the limit value over the range, or the load would drop the layout.
    EXPECT_EQ(parse_window_shortcuts(serialize_window_shortcuts(p)).value(), p);
}

TEST(ShortcutsFile, LayoutBeyondTheFloatRangeIsDroppedAndNeverWrittenAsNull) {
    TempDir dir;
    // 1e39 fits a double but not a float, whose largest value is about 3.4e38, while -1e400 is too
    // large even for a double. Both have to end as a dropped layout, not as a damaged file.
    write_text(dir / "m.json", R"({"next": "F9", "layouts": {
        "big": {"x": 1e39, "y": 0, "width": 320, "height": 180},
        "huge": {"x": 0, "y": -1e400, "width": 320, "height": 180},
        "fine": {"x": 1, "y": 2, "width": 320, "height": 180}}})");
    // Has to exist before the load, so that the messages written during it are counted.
    log::ScopedCapture capture;
    auto p = load_window_shortcuts(dir / "m.json");
    ASSERT_TRUE(p) << p.error().full_text();
    EXPECT_EQ(p->next, "F9");
    EXPECT_EQ(p->layouts.size(), 1u);
    EXPECT_TRUE(p->layouts.contains("fine"));
    EXPECT_EQ(test::logged(capture, "dropped preview layout out of range"), 2);

    // A rectangle that is not finite is left out of the file.
    p->layouts["nan"] = {std::nanf(""), 0, 320, 180};
    p->layouts["inf"] = {0, INFINITY, 320, 180};
    ASSERT_TRUE(save_window_shortcuts(*p, dir / "m.json"));
    // The save message differs from the load message, so one capture can count the two apart.
    EXPECT_EQ(test::logged(capture, "left out preview layout that is not finite"), 2);
    const std::string text = read_text(dir / "m.json");
    // The bad values sit in x and y, which another member follows, so a null written for them
    // would carry a comma. No client options are set, so allow_drag cannot put a null there
    // either.
    EXPECT_EQ(text.find("null,"), std::string::npos);
    EXPECT_EQ(load_window_shortcuts(dir / "m.json").value().layouts.size(), 1u);
}

TEST(ShortcutsFile, MissingFileOrFolderGivesDefaultsQuietly) {
    TempDir dir;
    EXPECT_EQ(load_window_shortcuts(dir / "multibox-shortcuts.json").value(), default_window_shortcuts());
    EXPECT_EQ(load_window_shortcuts(dir / "absent" / "multibox-shortcuts.json").value(), default_window_shortcuts());
    // A parent that is a plain file counts as a missing path, not as a read failure.
    write_text(dir / "file", "x");
    EXPECT_EQ(load_window_shortcuts(dir / "file" / "multibox-shortcuts.json").value(), default_window_shortcuts());
}

TEST(ShortcutsFile, FolderAtThePathIsUnreadableAndDamageIsReportedAsDamage) {
    TempDir dir;
    // Something does exist at this path, so returning defaults would hide the problem; the load
    // has to fail.
    std::filesystem::create_directories(dir / "folder.json");
    auto folder = load_window_shortcuts(dir / "folder.json");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "无法读取快捷键设置");

    write_text(dir / "damaged.json", "{\"next\": ");
    auto damaged = load_window_shortcuts(dir / "damaged.json");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().message(), "快捷键设置损坏");
    EXPECT_EQ(read_text(dir / "damaged.json"), "{\"next\": ");  // loading changes nothing
}

TEST(ShortcutsFile, SaveCreatesTheFolderAndLeavesNoTemporaryFile) {
    TempDir dir;
    // Two folder levels are missing, so creating just the last one would not be enough.
    const auto path = dir / "data" / "deeper" / "multibox-shortcuts.json";
    ASSERT_TRUE(save_window_shortcuts(example(), path));
    EXPECT_EQ(read_text(path), kExample);
    // The listing must hold exactly this name, so a leftover temporary file under any name fails
    // the test.
    EXPECT_EQ(entries(path.parent_path()), std::vector<std::string>{"multibox-shortcuts.json"});
    EXPECT_EQ(load_window_shortcuts(path).value(), example());
}

TEST(ShortcutsFile, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const auto path = dir / "multibox-shortcuts.json";
    write_text(path, "old");
    // The old file is written first, while the folder still accepts it. This guard is declared
    // after the TempDir and is therefore destroyed before it.
    test::ReadOnlyFolder read_only(dir.path());
    if (!read_only.ok()) GTEST_SKIP() << "cannot make a read-only folder here";
    EXPECT_FALSE(save_window_shortcuts(example(), path));
    EXPECT_EQ(read_text(path), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"multibox-shortcuts.json"});
}

}  // namespace tavrik::tools::window_shortcuts

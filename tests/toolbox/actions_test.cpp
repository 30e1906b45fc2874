/*
 * Checks what a user's actions do to the Toolbox: saving settings, picking an intel option,
 * filtering the chat by role and reporting an error. Each test builds a Toolbox with make(), acts
 * on its inputs or menus, then looks at the input texts, the tools.json in the test's folder, the
 * filters or the toasts. Toasts are shown later than the call that causes them, so settle() has to
 * run before they are read. Some tests destroy the Toolbox and act once more, because a menu or a
 * QPointer can outlive it.
 */
#include <QAction>
#include <QMenu>

#include "fixture.h"
#include "support/read_only.h"
#include "tools/preferences/preferences.h"
#include "ui/toolbox/helpers.h"
#include "ui/toolbox/menus.h"
#include "ui/toolbox/settings_actions.h"

namespace tavrik::ui::toolbox::test {

using tavrik::test::read_text;
using tavrik::test::write_text;
namespace prefs = tools::preferences;

namespace {

struct MenuItem {
    std::string text;
    bool checked;
};

// Reduces a menu to its labels and check marks in display order, so that one comparison covers
// content, order and the checked entry together.
std::vector<MenuItem> items_of(QMenu& menu) {
    std::vector<MenuItem> items;
    for (QAction* action : menu.actions()) items.push_back({action->text().toStdString(), action->isChecked()});
    return items;
}

// The == of std::vector finds this through argument-dependent lookup, so it has to stay in the
// same namespace as MenuItem.
bool operator==(const MenuItem& a, const MenuItem& b) { return a.text == b.text && a.checked == b.checked; }

}  // namespace

TEST_F(ToolboxTest, SavingWritesEveryInputAndBothSwitchesButNeverTheKey) {
    Toolbox& t = make();
    t.input(InputName::Logs).set_text("");
    t.input(InputName::Channel).set_text("Intel");
    t.input(InputName::Origin).set_text(" Jita ");
    t.input(InputName::Key).set_text("sk-1");
    // The file stores the opposite of the switch: voice on is saved as mute false, voice off as
    // mute true. Both directions are saved, which is why two success toasts are expected below.
    for (const bool voice : {true, false}) {
        t.intel.voice_alerts = voice;
        ASSERT_TRUE(save_tool_settings(t));
        const auto saved = prefs::load_preferences().value();
        EXPECT_EQ(saved.mute_channel_alerts, !voice);
        // The spaces typed around the name are stored as they are; saving does not trim.
        EXPECT_EQ(saved.origin, " Jita ");
        EXPECT_EQ(saved.language, "简体中文");
    }
    const std::string text = read_text(tools_json);
    // An emptied input is still written, as an empty string, instead of being left out of the
    // file.
    EXPECT_NE(text.find("\"log_directory\": \"\","), std::string::npos) << text;
    // Searching the raw text finds the key under whatever name it might have been stored; the
    // loaded struct would show known fields only.
    EXPECT_EQ(text.find("sk-1"), std::string::npos);
    settle();
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"设置已保存", "设置已保存"}));
    EXPECT_EQ(toasts()[0].kind, ToastKind::Success);
}

TEST_F(ToolboxTest, AFailedSaveIsReportedKeepsTheOldFileAndKeepsTheDialogOpen) {
    Toolbox& t = make();
    ASSERT_TRUE(save_tool_settings(t));
    const std::string before = read_text(tools_json);
    settle();
    // Removes the success toast of the first save, so that the count of one further down can only
    // be the failure.
    for (const auto& toast : toasts()) toast_host_of(&window)->dismiss(toast.id);
    t.input(InputName::Channel).set_text("changed");
    {
        // The guard lives just for this block. Its destructor makes the folder writable again,
        // which the successful retry at the end of the test depends on.
        tavrik::test::ReadOnlyFolder read_only(dir / "data");
        if (!read_only.ok()) GTEST_SKIP() << "no way to make a folder read-only here";
        log::ScopedCapture log;
        EXPECT_FALSE(on_save_settings(QPointer<Toolbox>(&t)));
        EXPECT_TRUE(log.contains(log::Level::Error, "toolbox operation failed"));
    }
    settle();
    ASSERT_EQ(toast_texts().size(), 1u);
    // Chinese only: the system's text is in the log.
    EXPECT_EQ(toast_texts()[0].rfind("保存工具配置失败", 0), 0u) << toast_texts()[0];
    EXPECT_EQ(toast_texts()[0].find("denied"), std::string::npos) << toast_texts()[0];
    EXPECT_EQ(read_text(tools_json), before);
    // A failed save must not leave a temporary or half-written file beside the old one.
    EXPECT_EQ(tavrik::test::entries(dir / "data"), std::vector<std::string>{"tools.json"});
    // The edit survives the failure, so the user can try again without typing it anew.
    EXPECT_EQ(input_text(t, InputName::Channel), "changed");

    EXPECT_TRUE(on_save_settings(QPointer<Toolbox>(&t)));
    // The QPointer turns null when the Toolbox is destroyed, and the action then returns false
    // instead of touching freed memory.
    QPointer<Toolbox> gone(&t);
    toolbox.reset();
    EXPECT_FALSE(on_save_settings(gone));
}

// A tools.json cut in half keeps its message at start; the first save sets it aside byte for
// byte and writes the inputs. Repaired before that save, it is read again instead: the inputs
// the user did not change take what it holds.
TEST_F(ToolboxTest, ADamagedFileIsSetAsideByTheFirstSaveOrTakesTheChangeWhenRepaired) {
    const std::string whole = R"({"channel": "Intel", "endpoint": "https://llm.test/v1"})";
    // The whole text has 55 characters and 55 / 2 is 27, so the damaged file ends inside the
    // second name, at "endpo. The channel is still readable by eye, but the text no longer parses.
    const std::string damaged = whole.substr(0, whole.size() / 2);
    for (const bool repaired : {false, true}) {
        SCOPED_TRACE(repaired ? "repaired" : "still damaged");
        write_text(tools_json, damaged);
        Toolbox& t = make();
        settle();
        EXPECT_EQ(toast_texts(), std::vector<std::string>{"工具配置损坏，请修复 tools.json 后重试"});
        EXPECT_EQ(read_text(tools_json), damaged);  // untouched until a save
        // The repair comes after the Toolbox has started with empty inputs, so only a second read
        // during the save can bring Intel and the endpoint into them.
        if (repaired) write_text(tools_json, whole);
        t.input(InputName::Origin).set_text("Jita");
        ASSERT_TRUE(save_tool_settings(t));
        const auto saved = prefs::load_preferences().value();
        EXPECT_EQ(saved.origin, "Jita");
        // Without the repair nothing can be recovered, and the empty input is what gets stored.
        EXPECT_EQ(saved.channel, repaired ? "Intel" : "");
        EXPECT_EQ(input_text(t, InputName::Channel), saved.channel);
        EXPECT_EQ(input_text(t, InputName::Endpoint), saved.endpoint);
        auto names = tavrik::test::entries(dir / "data");
        if (repaired) {
            EXPECT_EQ(names, std::vector<std::string>{"tools.json"});
            EXPECT_EQ(saved.endpoint, "https://llm.test/v1");
        } else {
            ASSERT_EQ(names.size(), 2u);
            // The names are sorted and tools.json is a prefix of the other one, so index 0 is the
            // new file and index 1 the one set aside.
            EXPECT_TRUE(names[1].starts_with("tools.json.broken-")) << names[1];
            EXPECT_EQ(read_text(dir / "data" / names[1]), damaged);
        }
        settle();
        EXPECT_EQ(toast_texts().back(), "设置已保存");
        // Both passes share one folder and one window. The Toolbox, the files and the toasts of
        // this pass must go, or the exact lists expected in the next pass would include them.
        toolbox.reset();
        for (const auto& name : names) std::filesystem::remove(dir / "data" / name);
        for (const auto& toast : toasts()) toast_host_of(&window)->dismiss(toast.id);
    }
}

TEST_F(ToolboxTest, AnIntelChoiceIsStoredOverTheFileAndShownOnlyOnceSaved) {
    Toolbox& t = make();
    // The same value as the input: not even a read.
    t.input(InputName::Channel).set_text("Intel");
    save_intel_choice(t, InputName::Channel, "Intel");
    EXPECT_FALSE(std::filesystem::exists(tools_json));

    // The file is written after the Toolbox has loaded, so file and inputs now disagree. That
    // shows which of them a choice is merged into.
    prefs::Preferences file;
    file.character = "Old";
    file.channel = "Old channel";
    file.origin = "Amarr";
    ASSERT_TRUE(prefs::save_preferences(file));
    t.input(InputName::Origin).set_text("Typed but unsaved");

    save_intel_choice(t, InputName::Channel, "Corp");
    auto saved = prefs::load_preferences().value();
    EXPECT_EQ(saved.channel, "Corp");
    EXPECT_EQ(saved.character, "Old");
    EXPECT_EQ(saved.origin, "Amarr");  // from the file, not the inputs
    EXPECT_EQ(input_text(t, InputName::Channel), "Corp");
    // The other intel input follows the file as well: it was empty and now shows the stored
    // character.
    EXPECT_EQ(input_text(t, InputName::Character), "Old");

    save_intel_choice(t, InputName::Character, "Pilot Two");
    saved = prefs::load_preferences().value();
    EXPECT_EQ(saved.character, "Pilot Two");
    // Choosing a character empties the channel, while choosing a channel above left the character
    // alone.
    EXPECT_EQ(saved.channel, "");
    EXPECT_EQ(input_text(t, InputName::Channel), "");
    EXPECT_EQ(input_text(t, InputName::Character), "Pilot Two");

    // A broken file is reported with its cause and nothing changes.
    write_text(tools_json, "[1]");
    // The text [1] is valid JSON but an array, not an object, so this covers a wrong shape where
    // other tests cover a cut or mistyped file.
    save_intel_choice(t, InputName::Channel, "Another");
    settle();
    EXPECT_EQ(input_text(t, InputName::Channel), "");
    EXPECT_EQ(read_text(tools_json), "[1]");
    ASSERT_FALSE(toast_texts().empty());
    EXPECT_EQ(toast_texts().back(), "工具配置损坏，请修复 tools.json 后重试");  // the parser's text is logged
}

TEST_F(ToolboxTest, IntelOptionMenusListBytesInOrderAndCheckOnlyTheExactText) {
    Toolbox& t = make();
    QMenu menu;
    // The current value has a trailing space, so it differs from the option "a" and no entry may
    // be checked.
    intel_option_menu(menu, InputName::Channel, "a ", {"b", "a", "C", "R&D"}, QPointer<Toolbox>(&t));
    EXPECT_EQ(menu.minimumWidth(), 160);
    // Byte order puts capitals before small letters: C is 0x43, R is 0x52, a is 0x61. The
    // ampersand is doubled because Qt reads a single one in an action's text as a shortcut marker.
    EXPECT_EQ(items_of(menu), (std::vector<MenuItem>{{"C", false}, {"R&&D", false}, {"a", false}, {"b", false}}));
    QMenu checked;
    intel_option_menu(checked, InputName::Channel, "b", {"b", "a"}, QPointer<Toolbox>(&t));
    EXPECT_EQ(items_of(checked), (std::vector<MenuItem>{{"a", false}, {"b", true}}));

    menu.actions()[1]->trigger();
    // The stored text is the option itself, with one ampersand, not the escaped label.
    EXPECT_EQ(input_text(t, InputName::Channel), "R&D");
    EXPECT_EQ(prefs::load_preferences().value().channel, "R&D");

    QMenu empty;
    intel_option_menu(empty, InputName::Character, "", {}, QPointer<Toolbox>(&t));
    EXPECT_TRUE(empty.actions().isEmpty());

    toolbox.reset();
    // This entry is "C". If it still acted, the stored channel would change from R&D, which the
    // next line rules out.
    menu.actions()[0]->trigger();  // after the Toolbox: nothing
    EXPECT_EQ(prefs::load_preferences().value().channel, "R&D");
}

TEST_F(ToolboxTest, TheChatRoleMenuFiltersByCharacterAndResetsTheChannel) {
    Toolbox& t = make();
    settle();
    QMenu menu;
    chat_role_menu(menu, std::nullopt, {"Zed", "Amy"}, QPointer<Toolbox>(&t));
    EXPECT_EQ(menu.minimumWidth(), 160);
    EXPECT_EQ(items_of(menu), (std::vector<MenuItem>{{"全部角色", true}, {"Amy", false}, {"Zed", false}}));

    // The spy is created after settle(), so signals from the start-up are not counted.
    QSignalSpy redraws(&t, &Toolbox::changed);
    menu.actions()[0]->trigger();  // "全部角色" with no filter: nothing
    settle();
    EXPECT_EQ(redraws.count(), 0);

    // A channel filter is set first so that its reset can be seen; the channel belongs to the
    // messages shown before the character changed.
    t.chat.chat_channel_filter = "Local";
    menu.actions()[1]->trigger();
    settle();
    EXPECT_EQ(t.chat.chat_character_filter, "Amy");
    EXPECT_FALSE(t.chat.chat_channel_filter.has_value());
    // Two filters change but one redraw is signalled.
    EXPECT_EQ(redraws.count(), 1);

    QMenu again;
    chat_role_menu(again, std::string("Amy"), {"Amy"}, QPointer<Toolbox>(&t));
    EXPECT_EQ(items_of(again), (std::vector<MenuItem>{{"全部角色", false}, {"Amy", true}}));

    QPointer<Toolbox> gone(&t);
    toolbox.reset();
    // Called directly, the handler reports the lost Toolbox as an error, which a triggered menu
    // action has no way to return.
    auto released = on_chat_role_item(gone, std::nullopt);
    ASSERT_FALSE(released);
    EXPECT_EQ(released.error().message(), "entity released");
}

TEST_F(ToolboxTest, ErrorsAreLoggedWholeAndToastedInChineseOneToastPerCallInOrder) {
    Toolbox& t = make();
    log::ScopedCapture log;
    report_toolbox_error(t, Error("无法播放预警提示音"));
    // The chain reads "a: b: c" in the log. None of it is Chinese, so the toast falls back to the
    // general text, whereas the first error is shown as it stands.
    report_toolbox_error(t, Error("a").caused_by("b").caused_by("c"));
    EXPECT_TRUE(toasts().empty());  // never from inside the update
    settle();
    // The English details stay in the log.
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"无法播放预警提示音", "操作失败"}));
    EXPECT_EQ(toasts()[1].kind, ToastKind::Error);
    std::vector<std::string> logged;
    // The capture may hold records from elsewhere, so only those of this report are compared.
    for (const auto& record : log.records()) {
        if (record.message == "toolbox operation failed") logged.push_back(record.field("error"));
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"无法播放预警提示音", "a: b: c"}));

    t.input(InputName::Origin).set_text("  Jita  ");
    EXPECT_EQ(input_text(t, InputName::Origin), "  Jita  ");
}

}  // namespace tavrik::ui::toolbox::test

#include <regex>

#include "fixture.h"
#include "multibox/log_count.h"
#include "support/ordinary_user.h"
#include "support/read_only.h"
#include "tools/local_warning/data.h"
#include "tools/local_warning/page.h"
#include "tools/preferences/preferences.h"
#include "ui/multibox/client_cards.h"
#include "ui/multibox/client_refresh.h"
#include "ui/multibox/hotkeys.h"
#include "ui/multibox/shortcut_settings.h"
#include "ui/toolbox/settings_actions.h"

namespace tavrik::ui::toolbox::test {

using namespace toolbox_shortcuts;
using tavrik::test::entries;
using tavrik::test::read_text;
using tavrik::test::write_text;

class SettingsTest : public MultiboxTest {};

TEST_F(SettingsTest, ListedClientsFollowTheCycleOrderAndDisplayNamesTheirNotes) {
    add_client(11, "EVE - A");
    add_client(12, "EVE - B");
    add_client(13, "EVE - C");
    ws::Preferences p;
    p.order = {"EVE - C", "EVE - X", "EVE - A"};
    p.notes = {{"EVE - A", "Main"}};
    write_shortcuts(p);
    make();
    EXPECT_EQ(listed_clients(*toolbox), (std::vector<std::string>{"EVE - C", "EVE - A", "EVE - B"}));
    toolbox->multibox.demo_mode = true;
    EXPECT_EQ(listed_clients(*toolbox).front(), "EVE - Doriel Aegis");
    EXPECT_EQ(listed_clients(*toolbox).size(), 6u);
}

TEST_F(SettingsTest, DefaultHotkeysGoToNamedClientsUpToTheNinthFreeOne) {
    for (std::uint32_t i = 1; i <= 10; ++i) add_client(i, "EVE - P" + std::to_string(10 + i));
    add_client(50, "EVE Online");  // at character selection, listed last
    ws::Preferences p;
    p.clients = {{"EVE - Other", "Ctrl+Alt+2"}, {"EVE - P14", ""}};  // the second position's combination is taken
    write_shortcuts(p);
    make();
    const auto saved = saved_file();
    EXPECT_EQ(saved.clients.at("EVE - P11"), "Ctrl+Alt+1");
    EXPECT_EQ(saved.clients.at("EVE - P12"), "");  // taken by another character
    EXPECT_EQ(saved.clients.at("EVE - P13"), "Ctrl+Alt+3");
    EXPECT_EQ(saved.clients.at("EVE - P14"), "");  // cleared by hand: stays cleared
    EXPECT_EQ(saved.clients.at("EVE - P19"), "Ctrl+Alt+9");
    EXPECT_EQ(saved.clients.at("EVE - P20"), "");  // the tenth gets none
    // The client at character selection joins the order but gets no binding at all.
    const std::string fallback = "EVE - 未选择角色 · 1050:50";
    EXPECT_FALSE(saved.clients.contains(fallback));
    EXPECT_EQ(std::count(saved.order.begin(), saved.order.end(), fallback), 1);
    EXPECT_EQ(saved.order.size(), 11u);
    EXPECT_TRUE(hotkeys->registered().contains(id("Ctrl+Alt+9")));
}

TEST_F(SettingsTest, LoginCarriesTheFallbackKeysHotkeyOrderAndOptionsToTheCharacter) {
    add_client(50, "EVE");
    add_client(60, "EVE - Known");
    make();
    auto& m = toolbox->multibox;
    const std::string fallback = "EVE - 未选择角色 · 1050:50";
    // The user records a hotkey for the client at character selection and turns its preview on.
    m.window_shortcuts.clients[fallback] = "F6";
    m.window_shortcuts.options[fallback] = {true, false, false};
    m.window_shortcuts.layouts[fallback] = {10, 20, 320, 180};
    commit_shortcut_settings(*toolbox);
    m.window_shortcuts.order = {"EVE - Known", fallback};
    commit_shortcut_settings(*toolbox);

    desktop->put_window({.handle = 50, .title = "EVE - Alpha", .pid = 1050, .width = 1600, .height = 900});
    refresh();
    const auto saved = saved_file();
    EXPECT_EQ(saved.clients.at("EVE - Alpha"), "F6");
    EXPECT_FALSE(saved.clients.contains(fallback));
    EXPECT_EQ(saved.order, (std::vector<std::string>{"EVE - Known", "EVE - Alpha"}));
    EXPECT_EQ(saved.options.at("EVE - Alpha"), (ws::ClientOptions{true, false, false}));
    EXPECT_FALSE(saved.options.contains(fallback));
    EXPECT_EQ(saved.layouts.at("EVE - Alpha"), (ws::PreviewLayout{10, 20, 320, 180}));
    EXPECT_TRUE(saved.layouts.contains(fallback));           // the layout entry stays
    EXPECT_FALSE(hotkeys->registered().contains(id("F6")));  // not switchable, as chosen before login
}

TEST_F(SettingsTest, AClientClosedAtCharacterSelectionLeavesNoHotkeyBehind) {
    add_client(50, "EVE");
    make();
    desktop->remove_window(50);
    refresh();
    add_client(70, "EVE - Beta");
    refresh();
    // Its default was never reserved under the fallback key.
    EXPECT_EQ(saved_file().clients.at("EVE - Beta"), "Ctrl+Alt+1");
}

TEST_F(SettingsTest, ACharacterSwitchKeepsTheOldCharactersBindingAndOrder) {
    add_client(60, "EVE - One");
    ws::Preferences p;
    p.clients = {{"EVE - One", "F1"}, {"EVE - Two", "F2"}};
    p.options = {{"EVE - One", {true, true, false}}, {"EVE - Two", {false, false, std::nullopt}}};
    p.layouts = {{"EVE - One", {1, 2, 320, 180}}};
    p.order = {"EVE - One"};
    write_shortcuts(p);
    make();
    desktop->put_window({.handle = 60, .title = "EVE - Two", .pid = 1060, .width = 1600, .height = 900});
    refresh();
    const auto saved = saved_file();
    EXPECT_EQ(saved.options.at("EVE - Two"), (ws::ClientOptions{true, false, false}));  // switchable stays its own
    EXPECT_EQ(saved.layouts.at("EVE - Two"), (ws::PreviewLayout{1, 2, 320, 180}));
    EXPECT_EQ(saved.clients.at("EVE - One"), "F1");
    EXPECT_TRUE(saved.options.contains("EVE - One"));
    EXPECT_EQ(saved.order, (std::vector<std::string>{"EVE - One", "EVE - Two"}));
}

TEST_F(SettingsTest, ARecordingSpoiledByALoginEnds) {
    add_client(50, "EVE");
    make();
    auto& m = toolbox->multibox;
    m.recording_shortcut = ws::ShortcutTarget{ws::ShortcutTarget::Kind::Cycle, {}};
    desktop->put_window({.handle = 50, .title = "EVE - Alpha", .pid = 1050, .width = 1600, .height = 900});
    refresh();
    EXPECT_EQ(m.recording_shortcut, std::nullopt);
    EXPECT_EQ(toasts_with("游戏窗口已更新，已取消快捷键录制"), 1);
    // The new client got no default during the recording: at the next refresh it does.
    EXPECT_FALSE(saved_file().clients.contains("EVE - Alpha"));
    refresh();
    EXPECT_EQ(saved_file().clients.at("EVE - Alpha"), "Ctrl+Alt+1");
}

TEST_F(SettingsTest, AFailedCommitDropsEveryUnsavedEditAndIsShownOncePerRefreshFailure) {
    add_client(11, "EVE - A");
    make();
    auto& m = toolbox->multibox;
    const auto before = m.saved_window_shortcuts;
    m.window_shortcuts.notes["EVE - A"] = "unsaved";
    m.window_shortcuts.next = "F25";
    commit_shortcut_settings(*toolbox);
    EXPECT_EQ(m.window_shortcuts, before);
    EXPECT_EQ(m.hotkey_error, "无效快捷键 · F25");
    EXPECT_EQ(toasts_with("无效快捷键 · F25"), 1);

    // A refresh whose commit keeps failing the same way: one toast, not one per refresh.
    tavrik::test::ReadOnlyFolder read_only(dir / "data");
    if (!read_only.ok()) GTEST_SKIP() << "cannot make a read-only folder here";
    add_client(12, "EVE - B");
    refresh();
    refresh();
    refresh();
    ASSERT_TRUE(m.hotkey_error);
    EXPECT_EQ(toasts_with(*m.hotkey_error), 1);
    EXPECT_FALSE(m.window_shortcuts.clients.contains("EVE - B"));
    // A user's own failing commit is still shown.
    commit_shortcut_settings(*toolbox);
    EXPECT_EQ(toasts_with(*m.hotkey_error), 2);
}

TEST_F(SettingsTest, ASavedKeyTakenElsewhereIsReportedOnceAndBlocksNoOtherChange) {
    taken_elsewhere.push_back(hotkey("Ctrl+Alt+PageDown"));
    make();
    auto& m = toolbox->multibox;
    const std::string reported = "快捷键 Ctrl + Alt + PgDn 快捷键已被其他程序占用，请更换；其他快捷键照常可用";
    EXPECT_EQ(m.hotkey_error, std::nullopt);
    EXPECT_EQ(toasts_with(reported), 1);
    EXPECT_TRUE(hotkeys->registered().contains(id("Ctrl+Alt+Space")));
    m.window_shortcuts.notes["EVE - A"] = "note";
    EXPECT_TRUE(update_shortcut_settings(*toolbox));
    EXPECT_EQ(saved_file().notes.at("EVE - A"), "note");
    EXPECT_TRUE(toggle_preview_lock(*toolbox, "EVE - A"));
    EXPECT_EQ(saved_file().options.at("EVE - A").allow_drag, false);
    // Changes to other keys register and save; the taken one stays named in the file.
    m.window_shortcuts.clients["EVE - A"] = "F3";
    commit_shortcut_settings(*toolbox);
    EXPECT_EQ(m.hotkey_error, std::nullopt);
    EXPECT_EQ(saved_file().clients.at("EVE - A"), "F3");
    EXPECT_EQ(saved_file().next, "Ctrl+Alt+PageDown");
    EXPECT_TRUE(hotkeys->registered().contains(id("F3")));
    m.window_shortcuts.options["EVE - A"].switchable = false;
    EXPECT_TRUE(update_shortcut_settings(*toolbox));
    EXPECT_FALSE(hotkeys->registered().contains(id("F3")));
    EXPECT_EQ(toasts_with(reported), 1);
    // A new key that another program holds is refused, in Chinese, and nothing is kept.
    taken_elsewhere.clear();
    hotkeys->hold_elsewhere(hotkey("Ctrl+Alt+N"));
    m.window_shortcuts.previews = "Ctrl+Alt+N";
    commit_shortcut_settings(*toolbox);
    EXPECT_EQ(m.hotkey_error, "快捷键无法注册 · Ctrl + Alt + N：快捷键已被其他程序占用");
    EXPECT_EQ(saved_file().previews, "Ctrl+Alt+Space");
    EXPECT_TRUE(hotkeys->registered().contains(id("Ctrl+Alt+Space")));
    // Recording another cycle key registers it.
    m.window_shortcuts.next = "Ctrl+Alt+M";
    commit_shortcut_settings(*toolbox);
    EXPECT_EQ(m.hotkey_error, std::nullopt);
    EXPECT_TRUE(hotkeys->registered().contains(id("Ctrl+Alt+M")));
    EXPECT_TRUE(hotkeys->registered().contains(id("Ctrl+Alt+Space")));
}

TEST_F(SettingsTest, AFailedSavePutsTheDragAndNoteEditsBackButKeepsOthers) {
    add_client(11, "EVE - A");
    make();
    auto& m = toolbox->multibox;
    tavrik::test::ReadOnlyFolder read_only(dir / "data");
    if (!read_only.ok()) GTEST_SKIP() << "cannot make a read-only folder here";
    m.window_shortcuts.notes["EVE - A"] = "x";
    m.window_shortcuts.allow_drag = false;
    m.window_shortcuts.options["EVE - A"].allow_drag = false;
    m.window_shortcuts.options["EVE - A"].preview = true;
    EXPECT_FALSE(update_shortcut_settings(*toolbox));
    EXPECT_FALSE(m.window_shortcuts.notes.contains("EVE - A"));
    EXPECT_TRUE(m.window_shortcuts.allow_drag);
    EXPECT_EQ(m.window_shortcuts.options.at("EVE - A").allow_drag, std::nullopt);
    EXPECT_TRUE(m.window_shortcuts.options.at("EVE - A").preview);
    ASSERT_TRUE(m.hotkey_error);
    EXPECT_EQ(toasts_with(*m.hotkey_error), 1);
}

TEST_F(SettingsTest, ToggleLockCreatesTheEntryAndCloseWithAFailedSaveKeepsThePreview) {
    add_client(11, "EVE - A");
    make();
    auto& m = toolbox->multibox;
    EXPECT_TRUE(toggle_preview_lock(*toolbox, "EVE - A"));
    EXPECT_EQ(m.window_shortcuts.options.at("EVE - A"), (ws::ClientOptions{false, true, false}));
    EXPECT_TRUE(toggle_preview_lock(*toolbox, "EVE - A"));
    EXPECT_EQ(m.window_shortcuts.options.at("EVE - A").allow_drag, true);  // its own value from now on

    set_all_previews(*toolbox, true);
    settle();
    ASSERT_EQ(m.preview_windows.size(), 1u);
    QWidget* window = m.preview_windows.at(11);
    {
        tavrik::test::ReadOnlyFolder read_only(dir / "data");
        if (!read_only.ok()) GTEST_SKIP() << "cannot make a read-only folder here";
        close_client_preview(*toolbox, window);
        settle();
        EXPECT_TRUE(m.window_shortcuts.options.at("EVE - A").preview);
        EXPECT_TRUE(m.preview_windows.at(11));
    }
    close_client_preview(*toolbox, window);
    settle();
    EXPECT_FALSE(m.window_shortcuts.options.at("EVE - A").preview);
    EXPECT_TRUE(m.preview_windows.empty());
    log::ScopedCapture capture;
    close_client_preview(*toolbox, window);
    EXPECT_TRUE(capture.contains(log::Level::Debug, "preview already closed"));
}

TEST_F(SettingsTest, LayoutsAreCheckedStoredOnceAndWrittenAtMostOncePerInterval) {
    make();
    auto& m = toolbox->multibox;
    update_preview_layout(*toolbox, "EVE - A", {0, 0, 179.9f, 100});
    update_preview_layout(*toolbox, "EVE - A", {0, 0, 320, 720.5f});
    update_preview_layout(*toolbox, "EVE - A", {NAN, 0, 320, 180});
    EXPECT_TRUE(m.window_shortcuts.layouts.empty());
    EXPECT_FALSE(std::filesystem::exists(shortcuts_path) && saved_file().layouts.contains("EVE - A"));

    update_preview_layout(*toolbox, "EVE - A", {5, 5, 180, 60});
    EXPECT_EQ(saved_file().layouts.at("EVE - A"), (ws::PreviewLayout{5, 5, 180, 60}));  // the first at once
    update_preview_layout(*toolbox, "EVE - A", {6, 6, 960, 720});
    update_preview_layout(*toolbox, "EVE - A", {7, 7, 960, 720});
    EXPECT_EQ(saved_file().layouts.at("EVE - A"), (ws::PreviewLayout{5, 5, 180, 60}));  // within the interval
    EXPECT_EQ(m.window_shortcuts.layouts.at("EVE - A"), (ws::PreviewLayout{7, 7, 960, 720}));
    // The interval ends: the last one is written.
    m.layout_save_timer->setInterval(0);
    m.layout_save_timer->start();
    tavrik::test::wait_until([&] { return saved_file().layouts.at("EVE - A").x == 7; });
    EXPECT_EQ(saved_file().layouts.at("EVE - A"), (ws::PreviewLayout{7, 7, 960, 720}));

    // An unchanged rectangle writes nothing; quitting writes what is unsaved.
    const auto written = std::filesystem::last_write_time(shortcuts_path);
    update_preview_layout(*toolbox, "EVE - A", {7, 7, 960, 720});
    EXPECT_EQ(std::filesystem::last_write_time(shortcuts_path), written);
    m.layout_save_timer->setInterval(3600000);
    m.layout_save_timer->start();
    update_preview_layout(*toolbox, "EVE - B", {1, 1, 200, 100});
    EXPECT_FALSE(saved_file().layouts.contains("EVE - B"));
    toolbox.reset();
    EXPECT_EQ(saved_file().layouts.at("EVE - B"), (ws::PreviewLayout{1, 1, 200, 100}));
}

TEST_F(SettingsTest, AWaitingRectangleOutlivesAFailedCommitAndIsWrittenByTheNextSaveAndAtQuit) {
    make();
    auto& m = toolbox->multibox;
    update_preview_layout(*toolbox, "EVE - A", {5, 5, 320, 180});  // written at once
    update_preview_layout(*toolbox, "EVE - A", {9, 9, 320, 180});  // waits for the interval
    m.layout_save_timer->setInterval(3600000);
    m.layout_save_timer->start();
    {
        tavrik::test::ReadOnlyFolder read_only(dir / "data");
        if (!read_only.ok()) GTEST_SKIP() << "cannot make a read-only folder here";
        m.window_shortcuts.next = "F9";
        commit_shortcut_settings(*toolbox);
        ASSERT_TRUE(m.hotkey_error);
        EXPECT_EQ(m.window_shortcuts.next, m.saved_window_shortcuts.next);  // the edit went
    }
    EXPECT_EQ(m.window_shortcuts.layouts.at("EVE - A"), (ws::PreviewLayout{9, 9, 320, 180}));
    m.window_shortcuts.next = "F9";
    commit_shortcut_settings(*toolbox);
    EXPECT_EQ(saved_file().layouts.at("EVE - A"), (ws::PreviewLayout{9, 9, 320, 180}));

    // A rectangle waiting behind another failed commit is written at quit.
    update_preview_layout(*toolbox, "EVE - A", {12, 12, 320, 180});
    {
        tavrik::test::ReadOnlyFolder read_only(dir / "data");
        m.window_shortcuts.next = "F10";
        commit_shortcut_settings(*toolbox);
    }
    toolbox.reset();
    EXPECT_EQ(saved_file().layouts.at("EVE - A"), (ws::PreviewLayout{12, 12, 320, 180}));
    EXPECT_EQ(saved_file().next, "F9");
}

TEST_F(SettingsTest, ADamagedFileIsSetAsideBeforeTheFirstSave) {
    write_text(shortcuts_path, "{\"next\": \"F1\",");
    make();
    auto& m = toolbox->multibox;
    EXPECT_EQ(m.hotkey_error, "快捷键设置损坏");
    EXPECT_EQ(toasts_with("快捷键设置损坏"), 1);
    EXPECT_EQ(read_text(shortcuts_path), "{\"next\": \"F1\",");  // untouched until a save

    log::ScopedCapture capture;
    m.window_shortcuts.notes["EVE - A"] = "n";
    ASSERT_TRUE(update_shortcut_settings(*toolbox));
    EXPECT_TRUE(capture.contains(log::Level::Warn, "damaged settings file set aside"));
    const auto names = entries(dir / "data");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(multibox-shortcuts\.json\.broken-\d{8}-\d{6})")));
    EXPECT_EQ(read_text(dir / "data" / names[1]), "{\"next\": \"F1\",");
    EXPECT_EQ(saved_file().notes.at("EVE - A"), "n");
    // Only once: the next save replaces the new file.
    m.window_shortcuts.notes["EVE - A"] = "m";
    ASSERT_TRUE(update_shortcut_settings(*toolbox));
    EXPECT_EQ(entries(dir / "data").size(), 2u);
}

// What cannot be read is no first run: a folder at the path stays, a client refresh does not
// save over it (its hotkeys register all the same), and a change of the user's says why as
// long as the folder is there.
TEST_F(SettingsTest, AFolderAtThePathStaysAndEachChangeOfTheUsersSaysWhy) {
    std::filesystem::create_directories(shortcuts_path);
    add_client(11, "EVE - A");
    make();  // its refresh gives A a hotkey
    EXPECT_EQ(toasts_with("无法读取快捷键设置：不是普通文件"), 1);
    auto& m = toolbox->multibox;
    EXPECT_EQ(m.window_shortcuts.clients.at("EVE - A"), "Ctrl+Alt+1");
    EXPECT_TRUE(hotkeys->registered().contains(id("Ctrl+Alt+1")));
    EXPECT_FALSE(m.hotkey_error);
    for (int change = 0; change < 2; ++change) {
        m.window_shortcuts.notes["EVE - A"] = "n";
        EXPECT_FALSE(update_shortcut_settings(*toolbox));
    }
    EXPECT_EQ(toasts_with("无法保存快捷键设置：不是普通文件"), 2);
    EXPECT_EQ(toast_texts().size(), 3u);
    EXPECT_TRUE(std::filesystem::is_directory(shortcuts_path));
    EXPECT_TRUE(std::filesystem::is_empty(shortcuts_path));
    EXPECT_EQ(entries(dir / "data"), std::vector<std::string>{"multibox-shortcuts.json"});

    // Once it is gone, the next change saves, with what the refresh added.
    std::filesystem::remove(shortcuts_path);
    m.window_shortcuts.notes["EVE - A"] = "n";
    ASSERT_TRUE(update_shortcut_settings(*toolbox));
    EXPECT_EQ(saved_file().notes.at("EVE - A"), "n");
    EXPECT_EQ(saved_file().clients.at("EVE - A"), "Ctrl+Alt+1");
}

// Every settings file of the data folder that its user cannot read at start (mode 000, read
// without root's overrides): the defaults are in use, each says why once, and none is set
// aside or written over, neither by the start and its client refreshes nor by a change of
// the user's, which fails as writing the file would.
TEST_F(SettingsTest, NoSettingsFileThatCannotBeReadAtStartIsSetAsideOrWrittenOver) {
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"local-warning.json", R"({"volume": 35})"},
        {"multibox-shortcuts.json", R"({"next": "F5", "allow_drag": true})"},
        {"ocr-tabs.json", R"([{"id": "a", "title": "EVE - A", "interval": 5}])"},
        {"tools.json", R"({"channel": "Intel"})"},
    };
    for (const auto& [name, text] : kept) {
        write_text(dir / "data" / name, text);
        ASSERT_EQ(::chmod((dir / "data" / name).c_str(), 0), 0);
    }
    add_client(11, "EVE - A");
    {
        tavrik::test::OrdinaryUser user;
        if (!user.ok()) GTEST_SKIP() << "cannot change this thread's capabilities";
        make();
        add_client(12, "EVE - B");
        refresh();
        EXPECT_EQ(toolbox->multibox.window_shortcuts.next, ws::default_window_shortcuts().next);
        EXPECT_EQ(toolbox->multibox.window_shortcuts.clients.size(), 2u);
        set_default_drag(*toolbox, false);  // "允许拖动" switched off
    }
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{
                                 "无法读取 " + (dir / "data" / "tools.json").string() + "：权限不足",
                                 "无法读取报警设置：权限不足",
                                 "无法读取识别设置：权限不足",
                                 "无法读取快捷键设置：权限不足",
                                 "无法保存快捷键设置：权限不足",
                             }));
    std::vector<std::string> names;
    for (const auto& [name, text] : kept) {
        const auto path = dir / "data" / name;
        EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::none) << name;
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        EXPECT_EQ(read_text(path), text) << name;
        names.push_back(name);
    }
    EXPECT_EQ(entries(dir / "data"), names);  // nothing set aside, no temporary file
}

// The same files made readable while the program runs: the first change of each setting goes
// into what the file holds, and the program runs with that from then on. The client hotkeys
// the refresh gave the defaults in the meantime give way to the user's.
TEST_F(SettingsTest, EachSettingsFileMadeReadableAfterStartTakesTheFirstChangeIntoWhatItHolds) {
    ws::Preferences kept;
    kept.clients = {{"EVE - A", "Ctrl+Shift+1"}, {"EVE - B", "Ctrl+Shift+2"}};
    kept.options["EVE - B"] = {false, true, false};  // B may not be dragged
    kept.order = {"EVE - B", "EVE - A"};
    kept.layouts["EVE - A"] = {40, 60, 320, 180};
    write_shortcuts(kept);
    write_text(dir / "data" / "tools.json", R"({"channel": "Intel", "endpoint": "https://llm.test/v1"})");
    write_text(dir / "data" / "local-warning.json", R"({"volume": 35})");
    write_text(dir / "data" / "ocr-tabs.json", R"([{"id": "a", "title": "EVE - A", "interval": 5}])");
    const std::vector<std::string> names = {"local-warning.json", "multibox-shortcuts.json", "ocr-tabs.json",
                                            "tools.json"};
    for (const auto& name : names) ASSERT_EQ(::chmod((dir / "data" / name).c_str(), 0), 0);
    add_client(11, "EVE - A");
    add_client(12, "EVE - B");
    tavrik::test::OrdinaryUser user;
    if (!user.ok()) GTEST_SKIP() << "cannot change this thread's capabilities";
    make();
    auto& m = toolbox->multibox;
    EXPECT_EQ(m.window_shortcuts.clients.at("EVE - A"), "Ctrl+Alt+1");  // the refresh's, not written
    for (const auto& name : names) ASSERT_EQ(::chmod((dir / "data" / name).c_str(), 0644), 0);

    set_default_drag(*toolbox, false);  // "允许拖动" switched off
    toolbox->input(InputName::Origin).set_text("Jita");
    ASSERT_TRUE(save_tool_settings(*toolbox));
    auto* data = qobject_cast<tools::local_warning::Data*>(toolbox->local_warning);
    auto* page = qobject_cast<tools::local_warning::OcrPage*>(toolbox->ocr_page);
    ASSERT_TRUE(data && page);
    ASSERT_TRUE(data->set_alarm_sound("/sounds/siren.wav"));
    page->on_add_tab();
    settle();

    const auto shortcuts = saved_file();
    EXPECT_EQ(shortcuts.clients, kept.clients);
    EXPECT_EQ(shortcuts.options, kept.options);
    EXPECT_EQ(shortcuts.order, kept.order);
    EXPECT_EQ(shortcuts.layouts, kept.layouts);
    EXPECT_FALSE(shortcuts.allow_drag);
    EXPECT_EQ(m.window_shortcuts, shortcuts);
    EXPECT_TRUE(hotkeys->registered().contains(id("Ctrl+Shift+1")));
    EXPECT_TRUE(hotkeys->registered().contains(id("Ctrl+Shift+2")));
    EXPECT_FALSE(hotkeys->registered().contains(id("Ctrl+Alt+1")));

    const auto preferences = tools::preferences::load_preferences().value();
    EXPECT_EQ(preferences.channel, "Intel");
    EXPECT_EQ(preferences.endpoint, "https://llm.test/v1");
    EXPECT_EQ(preferences.origin, "Jita");
    EXPECT_EQ(toolbox->input(InputName::Channel).text().toStdString(), "Intel");

    EXPECT_EQ(data->settings().volume, 35.0f);
    EXPECT_EQ(tools::local_warning::load_settings(dir / "data").volume, 35.0f);
    EXPECT_EQ(tools::local_warning::load_settings(dir / "data").local_alarm_sound, "/sounds/siren.wav");
    EXPECT_EQ(page->tabs().size(), 3u);  // its own, the one added, and the file's
    EXPECT_EQ(tools::local_warning::load_tabs(dir / "data").back().id, "a");
    EXPECT_EQ(entries(dir / "data"), names);  // nothing set aside, no temporary file
}

TEST_F(SettingsTest, AFileKeptAsALinkIsSavedThroughItAndOnlyADamagedOneIsSetAsideBesideItsTarget) {
    const auto real = dir / "dotfiles" / "multibox-shortcuts.json";
    write_text(real, R"({"next": "F5", "notes": {"EVE - A": "Main"}})");
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_symlink("../dotfiles/multibox-shortcuts.json", shortcuts_path);
    make();
    auto& m = toolbox->multibox;
    EXPECT_TRUE(toast_texts().empty());
    EXPECT_EQ(m.window_shortcuts.next, "F5");
    set_default_drag(*toolbox, false);  // "允许拖动" switched off
    EXPECT_TRUE(std::filesystem::is_symlink(shortcuts_path));
    EXPECT_EQ(entries(dir / "data"), std::vector<std::string>{"multibox-shortcuts.json"});
    EXPECT_EQ(entries(dir / "dotfiles"), std::vector<std::string>{"multibox-shortcuts.json"});  // nothing .broken
    const auto saved = saved_file();
    EXPECT_FALSE(saved.allow_drag);
    EXPECT_EQ(saved.next, "F5");
    EXPECT_EQ(saved.notes.at("EVE - A"), "Main");
    toolbox.reset();

    // A linked file that does not parse: the damaged text stays beside the file the link
    // points to, and the link gets a new file.
    write_text(real, "{\"next\": ");
    make();
    EXPECT_EQ(toasts_with("快捷键设置损坏"), 1);
    set_default_drag(*toolbox, true);
    EXPECT_TRUE(std::filesystem::is_symlink(shortcuts_path));
    EXPECT_EQ(entries(dir / "data"), std::vector<std::string>{"multibox-shortcuts.json"});
    const auto names = entries(dir / "dotfiles");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(multibox-shortcuts\.json\.broken-\d{8}-\d{6})")));
    EXPECT_EQ(read_text(dir / "dotfiles" / names[1]), "{\"next\": ");
    EXPECT_TRUE(saved_file().allow_drag);
}

}  // namespace tavrik::ui::toolbox::test

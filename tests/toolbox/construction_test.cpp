/*
 * Checks what a Toolbox looks like right after construction and what it leaves behind when
 * destroyed. The tests prepare tools.json, an environment variable or the replaceable functions in
 * services() first, because these are read while make() runs, and then compare inputs, switches,
 * toasts and log records. A failed load must leave the defaults in place, report itself and not
 * alter the file. Tests that run several cases destroy the Toolbox and dismiss its toasts between
 * passes where these would mix. The last test covers the end of life: windows closed, loops
 * stopped and a late completion ignored.
 */
#include <sys/stat.h>

#include <QLineEdit>
#include <functional>

#include "fixture.h"
#include "support/temp_dir.h"
#include "tools/preferences/preferences.h"
#include "ui/kit/reference_dialog.h"
#include "ui/toolbox/helpers.h"
#include "ui/toolbox/settings_actions.h"

namespace tavrik::ui::toolbox::test {

using tavrik::test::read_text;
using tavrik::test::write_text;

TEST_F(ToolboxTest, FirstRunStartsQuietlyFromTheDefaults) {
    log::ScopedCapture log;
    Toolbox& t = make();
    settle();
    EXPECT_TRUE(toasts().empty());
    // Records below Warn are allowed; a missing file on the first run must not count as a problem.
    for (const auto& record : log.records()) EXPECT_LT(record.level, log::Level::Warn) << record.message;
    EXPECT_EQ(input_text(t, InputName::Language), "简体中文");
    // Every input but the language starts empty; that one has a default, checked above.
    for (InputName name : {InputName::Logs, InputName::Profiles, InputName::Channel, InputName::Character,
                           InputName::Origin, InputName::Endpoint, InputName::Model, InputName::Key}) {
        EXPECT_EQ(input_text(t, name), "") << input_name(name);
    }
    EXPECT_TRUE(t.intel.voice_alerts);
    EXPECT_FALSE(t.intel.manual_alert_position);
    EXPECT_FALSE(t.multibox.demo_mode);
    EXPECT_EQ(t.multibox.client_grid_columns, 2);
    EXPECT_EQ(t.page, ToolPage::LocalWarning);
    EXPECT_EQ(t.multibox.shortcuts_path, dir / "data" / "multibox-shortcuts.json");
    EXPECT_EQ(t.multibox.window_shortcuts.next, "Ctrl+Alt+PageDown");
    EXPECT_EQ(calls->refresh_hotkeys, 1);
    ASSERT_NE(t.dialog, nullptr);
    EXPECT_FALSE(t.dialog->current().has_value());
    // Starting alone writes nothing; the file appears with the first save.
    EXPECT_FALSE(std::filesystem::exists(tools_json));

    // The nine inputs with their placeholders; only the key is masked.
    EXPECT_EQ(t.input(InputName::Logs).placeholder().toStdString(), "选择 EVE / logs / Chatlogs 目录");
    EXPECT_EQ(t.input(InputName::Origin).placeholder().toStdString(), "输入英文星系名");
    EXPECT_EQ(t.input(InputName::Key).placeholder().toStdString(), "仅本次运行有效");
    // Masking is a property of the bound widget, so a bare line edit is attached to see it. The
    // model input is the counterpart that must stay readable.
    QLineEdit key_edit;
    bind_line_edit(t.input(InputName::Key), key_edit);
    EXPECT_EQ(key_edit.echoMode(), QLineEdit::Password);
    QLineEdit model_edit;
    bind_line_edit(t.input(InputName::Model), model_edit);
    EXPECT_EQ(model_edit.echoMode(), QLineEdit::Normal);
}

TEST_F(ToolboxTest, SavedPreferencesFillTheInputsAndSwitches) {
    tools::preferences::Preferences saved;
    saved.log_directory = (dir / "logs").string();
    saved.profile_directory = "/games/CCP";
    saved.channel = "Intel";
    saved.character = "Pilot One";
    saved.origin = "Jita";
    saved.manual_alert_position = true;
    // Stored as mute, kept in memory as voice_alerts, so true here has to come out as false below.
    saved.mute_channel_alerts = true;
    saved.endpoint = "https://llm.example";
    saved.model = "m1";
    ASSERT_TRUE(tools::preferences::save_preferences(saved));
    Toolbox& t = make();
    EXPECT_EQ(input_text(t, InputName::Logs), (dir / "logs").string());
    EXPECT_EQ(input_text(t, InputName::Profiles), "/games/CCP");
    EXPECT_EQ(input_text(t, InputName::Channel), "Intel");
    EXPECT_EQ(input_text(t, InputName::Character), "Pilot One");
    EXPECT_EQ(input_text(t, InputName::Origin), "Jita");
    EXPECT_EQ(input_text(t, InputName::Endpoint), "https://llm.example");
    EXPECT_EQ(input_text(t, InputName::Model), "m1");
    // An empty stored language is replaced by the default, so the input does not go blank.
    EXPECT_EQ(input_text(t, InputName::Language), "简体中文");  // saved empty
    EXPECT_TRUE(t.intel.manual_alert_position);
    EXPECT_FALSE(t.intel.voice_alerts);
}

TEST_F(ToolboxTest, CorruptPreferencesAreLoggedWholeToastedAsTheirMessageAndLeftAlone) {
    // The null begins at column 13 and ends at column 16, which is the position the logged error
    // names. The field exists but has the wrong type, so this is not the same as a missing one.
    write_text(tools_json, "{\"channel\": null}");
    log::ScopedCapture log;
    Toolbox& t = make();
    settle();
    int errors = 0;
    for (const auto& record : log.records()) {
        if (record.level != log::Level::Error) continue;
        ++errors;
        EXPECT_EQ(record.message, "failed to load toolbox preferences");
        EXPECT_EQ(record.field("error"),
                  "工具配置损坏，请修复 tools.json 后重试: invalid type: null, expected a string at line 1 column 16");
    }
    EXPECT_EQ(errors, 1);
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0].kind, ToastKind::Error);
    // The toast carries the outermost message only; the cause after the colon is found in the log.
    EXPECT_EQ(toast_texts()[0], "工具配置损坏，请修复 tools.json 后重试");
    EXPECT_EQ(input_text(t, InputName::Language), "简体中文");
    EXPECT_TRUE(t.intel.voice_alerts);
    // The damaged text stays byte for byte, so the user can still repair it.
    EXPECT_EQ(read_text(tools_json), "{\"channel\": null}");
}

TEST_F(ToolboxTest, UnreadablePreferencesSayWhyInTheirToast) {
    // Each case puts something at the path that is not a regular file. A plain blocking open of
    // the pipe would wait for a writer and hang the test, and the link names itself, so following
    // it never reaches a file.
    const struct {
        const char* what;
        std::function<void()> place;
    } cases[] = {
        {"folder", [&] { std::filesystem::create_directories(tools_json); }},
        {"pipe", [&] { ASSERT_EQ(::mkfifo(tools_json.c_str(), 0600), 0); }},
        {"link loop", [&] { std::filesystem::create_symlink("tools.json", tools_json); }},
    };
    for (const auto& c : cases) {
        // The pipe and the link need their parent folder to exist; after the first pass this does
        // nothing.
        std::filesystem::create_directories(dir / "data");
        c.place();
        Toolbox& t = make();
        settle();
        EXPECT_EQ(toast_texts(), std::vector<std::string>{"无法读取 " + tools_json.string() + "：不是普通文件"})
            << c.what;
        EXPECT_EQ(input_text(t, InputName::Language), "简体中文") << c.what;  // the defaults
        toolbox.reset();
        for (const auto& toast : toasts()) toast_host_of(&window)->dismiss(toast.id);
        // Works for all three kinds: the folder is empty, and a link is removed itself without
        // being followed.
        std::filesystem::remove(tools_json);
    }
}

TEST_F(ToolboxTest, PreferencesKeptAsALinkLoadAndAreSavedThroughIt) {
    const auto real = dir / "dotfiles" / "tools.json";
    write_text(real, R"({"channel": "Intel", "model": "m1"})");
    std::filesystem::create_directories(dir / "data");
    // A relative target is resolved from the folder holding the link, so from data it leads to
    // dir/dotfiles/tools.json.
    std::filesystem::create_symlink("../dotfiles/tools.json", tools_json);
    Toolbox& t = make();
    settle();
    EXPECT_TRUE(toasts().empty());
    EXPECT_EQ(input_text(t, InputName::Channel), "Intel");
    EXPECT_EQ(input_text(t, InputName::Model), "m1");
    t.input(InputName::Origin).set_text("Jita");
    ASSERT_TRUE(save_tool_settings(t));
    // A save that renamed a new file onto this path would replace the link and leave the real file
    // stale. The link must survive and the new origin must turn up in its target.
    EXPECT_TRUE(std::filesystem::is_symlink(tools_json));
    const auto saved = tools::preferences::load_preferences().value();
    EXPECT_EQ(saved.channel, "Intel");  // not replaced by defaults
    EXPECT_EQ(saved.origin, "Jita");
    EXPECT_NE(read_text(real).find("\"origin\": \"Jita\""), std::string::npos);
}

TEST_F(ToolboxTest, AnEndpointEditEmptiesAFilledKeyWhichNeverReachesTheFile) {
    Toolbox& t = make();
    t.input(InputName::Endpoint).set_text("https://a.example");  // key empty: nothing else
    EXPECT_EQ(input_text(t, InputName::Key), "");
    // The key is typed after the first endpoint, since an endpoint edit would empty it again.
    t.input(InputName::Key).set_text("sk-secret-123");
    ASSERT_TRUE(save_tool_settings(t));
    EXPECT_EQ(read_text(tools_json).find("sk-secret-123"), std::string::npos);
    // A key entered for one endpoint is not carried over to the next; the new endpoint itself
    // stays as typed.
    t.input(InputName::Endpoint).set_text("https://b.example");
    EXPECT_EQ(input_text(t, InputName::Key), "");
    EXPECT_EQ(input_text(t, InputName::Endpoint), "https://b.example");
}

TEST_F(ToolboxTest, ShortcutFailuresShowOnlyTheLastMessage) {
    const struct {
        bool load_fails;
        bool registration_fails;
        std::vector<std::string> shown;
    } cases[] = {
        {false, false, {}},
        {true, false, {"快捷键设置损坏"}},
        {false, true, {"快捷键无法注册，可能已被占用 · x"}},
        {true, true, {"快捷键无法注册，可能已被占用 · x"}},
    };
    for (const auto& c : cases) {
        auto s = services();
        // Both replaced functions refer to c, which is valid because the Toolbox is destroyed
        // before the pass ends.
        s.seams.load_window_shortcuts =
            [&c](const std::filesystem::path&) -> Result<tools::window_shortcuts::Preferences> {
            if (c.load_fails) return fail(Error("快捷键设置损坏").caused_by("expected value at line 1 column 1"));
            tools::window_shortcuts::Preferences loaded;
            // Both values differ from the defaults, so the checks below can tell loaded settings
            // from the fallback.
            loaded.previews_hidden = true;
            loaded.next = "Ctrl+F1";
            return loaded;
        };
        s.seams.refresh_global_hotkeys = [&c](Toolbox& t) {
            if (c.registration_fails) t.multibox.hotkey_error = "快捷键无法注册，可能已被占用 · x";
        };
        Toolbox& t = make(std::move(s));
        settle();
        EXPECT_EQ(toast_texts(), c.shown) << c.load_fails << c.registration_fails;
        // Saved and current shortcuts start equal in every case, also when loading failed and both
        // hold the defaults.
        EXPECT_EQ(t.multibox.saved_window_shortcuts, t.multibox.window_shortcuts);
        EXPECT_EQ(t.multibox.previews_hidden, !c.load_fails);
        EXPECT_EQ(t.multibox.window_shortcuts.next, c.load_fails ? "Ctrl+Alt+PageDown" : "Ctrl+F1");
        toolbox.reset();
        for (const auto& toast : toasts()) toast_host_of(&window)->dismiss(toast.id);
    }
}

TEST_F(ToolboxTest, OnlyTavrikDemoOneTurnsDemoModeOn) {
    for (const auto& [value, on] : {std::pair{"1", true}, {"0", false}, {"true", false}, {"", false}}) {
        // The variable has to be set before make(), and the Toolbox is gone before the guard ends.
        // Only the exact text 1 counts; "true" does not.
        tavrik::test::ScopedEnv demo("TAVRIK_DEMO", value);
        EXPECT_EQ(make().multibox.demo_mode, on) << value;
        toolbox.reset();
    }
}

TEST_F(ToolboxTest, ReleaseSavesLayoutsClosesItsWindowsAndStopsItsLoops) {
    auto s = services();
    // Short periods let the loops run many times within the test.
    s.tick_period = 5ms;
    s.hotkey_pump_period = 5ms;
    Toolbox& t = make(std::move(s));
    // Waiting for a second pass shows that the loop repeats and did not just run once, so its
    // stopping later means something.
    ASSERT_TRUE(tavrik::test::wait_until([&] { return calls->handle_shortcut >= 2; }));
    auto* preview = new QWidget();
    auto* demo = new QWidget();
    auto* overlay = new QWidget();
    QPointer<QWidget> closed_earlier = new QWidget();
    for (QWidget* w : {preview, demo, overlay, closed_earlier.data()}) {
        // Closing such a widget also deletes it, so a guard that has become null at the end proves
        // a real close and not just a hidden window.
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
    }
    t.multibox.preview_windows[7] = preview;
    t.multibox.preview_windows[8] = closed_earlier;
    t.multibox.demo_preview_windows[0] = demo;
    t.intel.overlay_window = WindowHandle(overlay);
    // One registered window disappears before the release, which has to cope with an entry whose
    // widget no longer exists.
    delete closed_earlier;

    // A completion still on its way when the Toolbox goes does nothing.
    add_client(5, "Late");
    settle();
    t.multibox.refresh_in_flight = false;
    refresh_client_list(t);
    // This waits for the worker's job but runs no events, so a completion queued for this thread
    // is still undelivered when the Toolbox is destroyed.
    pool.waitForDone();
    const int previews_opened = calls->open_previews;

    QPointer<QWidget> guards[] = {preview, demo, overlay};
    toolbox.reset();
    EXPECT_EQ(calls->save_layouts, 1);
    // Qt defers the deletion of a closed widget to the event loop, so here it may still exist but
    // must not be visible. After the events have run, the last check wants it gone.
    for (const auto& g : guards) EXPECT_TRUE(!g || !g->isVisible());
    const int passes = calls->handle_shortcut;
    // 40 ms is eight periods of 5 ms, enough for a loop that was still alive to raise the count.
    tavrik::test::pump_events(40);
    EXPECT_EQ(calls->handle_shortcut, passes);
    EXPECT_EQ(calls->open_previews, previews_opened);  // the refresh's completion never ran
    for (const auto& g : guards) EXPECT_FALSE(g);
}

}  // namespace tavrik::ui::toolbox::test

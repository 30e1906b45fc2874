/*
 * Checks how the current page, the widgets and the Toolbox state keep in step, first on single
 * widgets and then in the whole main window. State changed directly on the Toolbox reaches the
 * widgets through notify(), and settle() lets the redraw happen before they are inspected. In the
 * other direction, clicks and edits on widgets found by object name must change the state or call
 * a seam. The window tests install services() as a factory, so the application builds its own
 * Toolbox on the same fakes and the fixture's toolbox member stays null.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "fixture.h"
#include "ui/app/app.h"
#include "ui/app/main_window.h"
#include "ui/app/toolbox_settings.h"
#include "ui/intel/settings.h"
#include "ui/kit/app_state.h"
#include "ui/kit/reference_dialog.h"
#include "ui/kit/theme.h"
#include "ui/toolbox/helpers.h"
#include "ui/toolbox/log_panel.h"
#include "ui/toolbox/tool_page.h"

namespace tavrik::ui::toolbox::test {

TEST(ToolPages, EveryValueTheToolboxDoesNotDrawIsDrawnAsSettingsSync) {
    // 5, 7 and -1 stand for the values with no page of their own; all fall back to 3, the rest map
    // to themselves.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 3}, {6, 6}, {7, 3}, {-1, 3}};
    for (const auto& [value, drawn] : cases) {
        EXPECT_EQ(static_cast<int>(drawn_page(static_cast<ToolPage>(value))), drawn) << value;
    }
}

TEST_F(ToolboxTest, SyncingThePageRefreshesClientsOrReadsLogsOnlyWhenNavigating) {
    add_client(1, "One");
    Toolbox& t = make();
    settle();
    t.input(InputName::Logs).set_text("/logs");

    // The multi-client page refreshes after the update, and captures.
    sync_toolbox_page(t, ToolPage::Multibox, PageSync::Navigate);
    // The refresh is only queued at this point, so that it starts after the current update.
    EXPECT_FALSE(t.multibox.refresh_in_flight);
    // Runs the queued step alone; settle() would also finish the jobs and take the flags down
    // again before they could be seen.
    QCoreApplication::processEvents();
    EXPECT_TRUE(t.multibox.refresh_in_flight);
    EXPECT_TRUE(t.multibox.capture_in_flight);
    settle();
    EXPECT_EQ(t.multibox.thumbnails.size(), 1u);

    // Left before the update ended: the deferred refresh finds another page.
    sync_toolbox_page(t, ToolPage::Multibox, PageSync::Navigate);
    sync_toolbox_page(t, ToolPage::LocalWarning, PageSync::Navigate);
    // The queued step looks at the current page when it runs, not at the one it was queued for, so
    // it starts nothing.
    QCoreApplication::processEvents();
    EXPECT_FALSE(t.multibox.refresh_in_flight);

    for (ToolPage page : {ToolPage::ChatTranslation, ToolPage::ChannelIntel}) {
        calls->polls.clear();
        sync_toolbox_page(t, page, PageSync::Navigate);
        // Reading the logs is not deferred: the poll is there before any event is processed. It
        // needs the folder set above.
        EXPECT_EQ(calls->polls, (std::vector<std::pair<bool, bool>>{{false, false}}));
        calls->polls.clear();
        sync_toolbox_page(t, page, PageSync::Open);
        sync_toolbox_page(t, ToolPage::Settings, PageSync::Settings);
        EXPECT_TRUE(calls->polls.empty());
    }
    // Opening sets the page like navigating does, but queues no refresh.
    sync_toolbox_page(t, ToolPage::Multibox, PageSync::Open);
    QCoreApplication::processEvents();
    EXPECT_FALSE(t.multibox.refresh_in_flight);
    EXPECT_EQ(t.page, ToolPage::Multibox);
}

TEST_F(ToolboxTest, APageChangeEndsAShortcutRecording) {
    Toolbox& t = make();
    // Building the Toolbox may already have registered hotkeys, so the test compares against this
    // count instead of zero.
    const int registered = calls->refresh_hotkeys;
    t.multibox.recording_shortcut = ShortcutTarget{ShortcutTarget::Kind::Cycle, {}};
    // A new Toolbox starts on the local warning page, so this is no change and the recording goes
    // on.
    sync_toolbox_page(t, ToolPage::LocalWarning, PageSync::Navigate);  // the same page
    EXPECT_TRUE(t.multibox.recording_shortcut.has_value());
    EXPECT_EQ(calls->refresh_hotkeys, registered);
    sync_toolbox_page(t, ToolPage::Multibox, PageSync::Navigate);
    EXPECT_FALSE(t.multibox.recording_shortcut.has_value());
    // Ending the recording registers the global hotkeys once more, exactly once.
    EXPECT_EQ(calls->refresh_hotkeys, registered + 1);
}

TEST_F(ToolboxTest, ThePageRootFollowsThePageTakesTheFocusAndHandsKeysToTheRecorder) {
    Toolbox& t = make();
    // The window owns the view, and the fixture destroys the Toolbox before the window, so the
    // view has to outlive the Toolbox it shows.
    auto* view = new ToolboxView(t, &window);
    view->resize(600, 400);
    view->show();
    EXPECT_EQ(view->objectName(), "toolbox");
    ASSERT_NE(view->content(), nullptr);
    EXPECT_EQ(view->content()->objectName(), "tool-local-warning");
    EXPECT_NE(view->content()->findChild<QWidget*>("tool-local-warning-view"), nullptr);
    EXPECT_EQ(view->content()->layout()->contentsMargins(), QMargins(16, 16, 16, 16));

    // The About page is not drawn by the toolbox, so the view shows the settings sync page while
    // t.page keeps its value.
    t.page = ToolPage::About;
    t.notify();
    settle();
    EXPECT_EQ(view->shown_page(), ToolPage::SettingsSync);
    EXPECT_EQ(view->content()->objectName(), "tool-settings-sync-view");

    t.multibox.shortcut_focus->focus();
    // Keyboard focus only arrives once the window is active, and the window system reports that
    // later, hence the wait.
    window.activateWindow();
    EXPECT_TRUE(tavrik::test::wait_until([&] { return view->hasFocus(); }, 1000));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::ControlModifier);
    // Sent straight to the view, so this part does not depend on the focus.
    QApplication::sendEvent(view, &press);
    EXPECT_EQ(calls->key_presses, 1);
    // QWidget's own key handler ignores the event, which would pass it on to the parent. It stays
    // accepted because the recorder seam returned true.
    EXPECT_TRUE(press.isAccepted());

    // The dialog lies over the page.
    t.dialog->show_dialog("复制完成", "ok", reference_dialog::DialogKind::Success);
    auto* backdrop = view->findChild<QWidget*>("app-dialog-backdrop");
    ASSERT_NE(backdrop, nullptr);
    EXPECT_TRUE(backdrop->isVisible());
    // Equal rectangles mean the backdrop starts at the view's corner and covers all of it.
    EXPECT_EQ(backdrop->geometry(), view->rect());
}

TEST_F(ToolboxTest, TheChannelIntelFormFollowsTheLocalLogOrTheTypedSystem) {
    Toolbox& t = make();
    auto* form = toolbox_settings::render_channel_intel_settings(t, &window);
    form->resize(700, 300);
    // isVisible() is true only when every ancestor is shown too, so the form must be shown for the
    // visibility checks below to mean anything.
    form->show();
    auto* follow = form->findChild<QAbstractButton*>("tool-intel-follow-position");
    auto* sound = form->findChild<QAbstractButton*>("tool-alert-sound");
    auto* system = form->findChild<QLabel*>("intel-current-system");
    auto* origin = form->findChild<QLineEdit*>("tool-input-origin");
    ASSERT_TRUE(follow && sound && system && origin);
    EXPECT_EQ(follow->toolTip().toStdString(), "跟随本地日志");
    EXPECT_TRUE(follow->isChecked());
    EXPECT_TRUE(sound->isChecked());
    EXPECT_EQ(system->text().toStdString(), "等待本地日志");

    // Maps a character to the system its local log last gave; the form looks up the typed
    // character here.
    t.intel.local_systems = {{"Pilot One", "Jita"}};
    t.input(InputName::Character).set_text("pilot ONE");  // ASCII case ignored
    // The label follows the input at once, with no notify() or settle().
    EXPECT_EQ(system->text().toStdString(), "Jita");
    // The trailing space makes ten characters against the nine of "Pilot One"; the name is
    // compared untrimmed.
    t.input(InputName::Character).set_text("pilot ONE ");  // not the same length
    EXPECT_EQ(system->text().toStdString(), "等待本地日志");

    follow->click();  // off: the system is typed
    settle();
    EXPECT_TRUE(t.intel.manual_alert_position);
    EXPECT_FALSE(follow->isChecked());
    EXPECT_TRUE(origin->isVisible());
    EXPECT_FALSE(system->isVisible());
    origin->setText("Amarr");
    // setText() does not emit textEdited, which Qt keeps for edits by the user, so the test emits
    // it to stand for typing.
    emit origin->textEdited("Amarr");
    EXPECT_EQ(input_text(t, InputName::Origin), "Amarr");

    // While listening the typed system shows as text and the switch is locked.
    t.intel.channel_monitor.emplace();
    t.notify();
    settle();
    EXPECT_FALSE(follow->isEnabled());
    EXPECT_FALSE(origin->isVisible());
    EXPECT_EQ(system->text().toStdString(), "Amarr");
    t.intel.channel_monitor.reset();
    // A poll in flight locks the switch by itself, even with no monitor present.
    t.intel.poll_in_flight = true;
    t.notify();
    settle();
    EXPECT_FALSE(follow->isEnabled());
    t.intel.poll_in_flight = false;

    t.intel.speech_queue = {"a", "b"};
    sound->click();
    settle();
    EXPECT_FALSE(t.intel.voice_alerts);
    // Switching the sound off also empties the queue, so alerts already waiting are not spoken
    // afterwards.
    EXPECT_TRUE(t.intel.speech_queue.empty());
    EXPECT_FALSE(sound->isChecked());
}

// The folder input of the log panel (in the channel intel settings and the translation
// settings) has a border under the app's theme: each edge differs from the field inside
// and from the ground beyond it.
TEST_F(ToolboxTest, TheLogFolderInputHasAVisibleBorder) {
    Toolbox& t = make();
    QWidget host;
    // The theme is set on a separate host, since the border comes from the style sheet and the
    // fixture's window has none set.
    host.setStyleSheet(theme_style_sheet());
    auto* form = toolbox_settings::render_channel_intel_settings(t, &host);
    form->resize(700, 300);
    host.resize(700, 300);
    host.show();
    QCoreApplication::processEvents();
    auto* input = form->findChild<QLineEdit*>("tool-input-logs");
    ASSERT_NE(input, nullptr);
    // RGB32 makes every pixel opaque, so the comparisons are about colour only. Widget coordinates
    // are used as image pixels below, which holds at a device pixel ratio of 1.
    const QImage image = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect r(input->mapTo(&host, QPoint()), input->size());
    // Three rows below the top edge is past a thin border and still above the middle, where text
    // would be drawn.
    const QRgb inside = image.pixel(r.center().x(), r.top() + 3);
    struct Edge {
        const char* name;
        QPoint on, beyond;
    };
    // QRect's bottom() and right() are the last row and column inside: top 10 with height 30 gives
    // bottom 39, the border itself, and 41 lies beyond it.
    const Edge edges[] = {
        {"top", {r.center().x(), r.top()}, {r.center().x(), r.top() - 2}},
        {"bottom", {r.center().x(), r.bottom()}, {r.center().x(), r.bottom() + 2}},
        {"left", {r.left(), r.center().y()}, {r.left() - 2, r.center().y()}},
        {"right", {r.right(), r.center().y()}, {r.right() + 2, r.center().y()}},
    };
    for (const Edge& e : edges) {
        const QRgb on = image.pixel(e.on);
        EXPECT_NE(on, inside) << e.name << " edge " << std::hex << on << " is the field's own colour";
        EXPECT_NE(on, image.pixel(e.beyond)) << e.name << " edge " << std::hex << on << " is the ground's colour";
    }
}

TEST_F(ToolboxTest, TheLogPanelPicksAFolderOnlyWhileTheToolboxLasts) {
    Toolbox& t = make();
    auto* panel = render_log_panel(t, &window);
    panel->show();
    auto* input = panel->findChild<QLineEdit*>("tool-input-logs");
    auto* pick = panel->findChild<QPushButton*>("tool-pick-logs");
    auto* reread = panel->findChild<QPushButton*>("tool-read-logs");
    ASSERT_TRUE(input && pick && reread);
    EXPECT_EQ(reread->text().toStdString(), "刷新");
    EXPECT_EQ(reread->toolTip().toStdString(), "重新读取聊天日志");
    EXPECT_EQ(pick->text().toStdString(), "选择目录");

    reread->click();
    // A reread asked for by the user reports its errors, unlike the polls of the tick and of
    // navigation, which pass false.
    EXPECT_EQ(calls->polls, (std::vector<std::pair<bool, bool>>{{false, true}}));
    calls->polls.clear();

    // Cancelled, empty: nothing changes. Chosen: the first folder, and the logs are read.
    t.input(InputName::Logs).set_text("/old");
    // The two differ: nullopt is a cancelled dialog, the empty list a dialog that returned no
    // folder.
    for (auto answer :
         {FolderPicker::Answer(std::nullopt), FolderPicker::Answer(std::vector<std::filesystem::path>{})}) {
        pick->click();
        picker->answer(std::move(answer));
        EXPECT_EQ(input_text(t, InputName::Logs), "/old");
    }
    EXPECT_TRUE(calls->polls.empty());
    pick->click();
    EXPECT_EQ(picker->prompts.back().toStdString(), "选择目录");
    picker->answer(std::vector<std::filesystem::path>{"/games/EVE/logs/Chatlogs", "/other"});
    EXPECT_EQ(input_text(t, InputName::Logs), "/games/EVE/logs/Chatlogs");
    // The visible field must follow as well, not just the stored text.
    EXPECT_EQ(input->text().toStdString(), "/games/EVE/logs/Chatlogs");
    EXPECT_EQ(calls->polls, (std::vector<std::pair<bool, bool>>{{false, true}}));

    pick->click();
    // A failed answer is shown to the user with the error's message as the toast.
    picker->answer(fail(Error("目录选择失败：portal gone")));
    settle();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"目录选择失败：portal gone"});

    // Disabled while listening, and while a poll runs.
    t.intel.channel_monitor.emplace();
    t.notify();
    settle();
    // False only if all three are disabled, as any enabled one makes the expression true.
    EXPECT_FALSE(input->isEnabled() || pick->isEnabled() || reread->isEnabled());
    t.intel.channel_monitor.reset();
    t.intel.poll_in_flight = true;
    t.notify();
    settle();
    EXPECT_FALSE(pick->isEnabled());
    t.intel.poll_in_flight = false;
    t.notify();
    settle();
    EXPECT_TRUE(input->isEnabled() && pick->isEnabled() && reread->isEnabled());

    // An answer that arrives after the Toolbox is gone does nothing.
    pick->click();
    // The callback is still pending here, so it has to notice that the Toolbox is gone instead of
    // using its reference. The panel itself lives on in the window, and t must not be used after
    // this line.
    toolbox.reset();
    picker->answer(std::vector<std::filesystem::path>{"/late"});
    settle();
}

// The main window around the run's one Toolbox, on the fakes of this fixture.
class WindowTest : public ToolboxTest {
protected:
    WindowTest() {
        // AppState is shared by the whole process, so whatever an earlier test left is cleared
        // before the factory is set.
        AppState::instance().reset();
        // Keeps a quit request from ending the application that runs the remaining tests; the
        // destructor puts the real handler back.
        set_quit_handler([] {});
        set_toolbox_services_factory([this] { return services(); });
    }
    ~WindowTest() override {
        // Windows go before the AppState that holds their Toolbox. The fixture's own window is a
        // member and must not be deleted here.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget != &window) delete widget;
        }
        AppState::instance().reset();
        // The factory captured this fixture, so it must not stay installed after the fixture is
        // gone. The job pool is a base class member and outlives this body.
        set_toolbox_services_factory(nullptr);
        set_quit_handler([] { QCoreApplication::quit(); });
    }
};

TEST_F(WindowTest, OpenChannelSettingsShowsTheChannelIntelTabOfTheSettingsPage) {
    ToolsWindow* w = open_tools_window(true);
    Toolbox* t = AppState::instance().toolbox();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(w->toolbox(), t);
    w->navigate_tool_page(ToolPage::ChannelIntel);
    EXPECT_EQ(t->page, ToolPage::ChannelIntel);
    // Emits the Toolbox's signal directly; the window must listen to it and change both its own
    // page and the Toolbox's.
    emit t->open_channel_settings();
    EXPECT_EQ(w->page(), ToolPage::Settings);
    EXPECT_EQ(w->settings_tab(), SettingsTab::ChannelIntel);
    EXPECT_EQ(t->page, ToolPage::Settings);
    EXPECT_EQ(w->findChild<QLabel*>("tools-page-title")->text().toStdString(), "设置");
    settle();
    // The number in these object names is the tab's index: 2 for channel intel, 0 for software
    // update.
    auto* body = w->findChild<QScrollArea*>("settings-body-2");
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->isVisible());
    auto* form = body->findChild<QWidget*>("tool-channel-config");
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(w->findChild<QPushButton*>("settings-tab-2")->isChecked());

    // A tab click goes through the window's listener.
    w->findChild<QPushButton*>("settings-tab-0")->click();
    EXPECT_EQ(w->settings_tab(), SettingsTab::SoftwareUpdate);
    EXPECT_TRUE(w->findChild<QScrollArea*>("settings-body-0")->isVisible());
    EXPECT_FALSE(body->isVisible());
}

TEST_F(WindowTest, AReopenedWindowShowsTheSameToolboxGetsItsToastsAndAddsNoQuitHook) {
    ToolsWindow* first = open_tools_window(true);
    Toolbox* t = AppState::instance().toolbox();
    t->input(InputName::Channel).set_text("Intel");
    first->navigate_tool_page(ToolPage::Multibox);
    // AppState holds the Toolbox, not the window, so the typed channel outlives this delete.
    delete first;

    log::ScopedCapture log;
    show_tools_window();
    auto* second = qobject_cast<ToolsWindow*>(AppState::instance().main_window());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(AppState::instance().toolbox(), t);
    EXPECT_EQ(second->toolbox(), t);
    EXPECT_EQ(input_text(*t, InputName::Channel), "Intel");
    // The input survived but the page did not: a new window starts on the local warning page,
    // although the last one was left on the multibox page.
    EXPECT_EQ(t->page, ToolPage::LocalWarning);
    EXPECT_EQ(t->window, second);

    report_toolbox_error(*t, Error("保存工具配置失败").caused_by("disk full"));
    settle();
    ASSERT_EQ(toast_host_of(second)->toasts().size(), 1u);
    // Only the outer message is shown; the cause, "disk full", is not part of the toast.
    EXPECT_EQ(toast_host_of(second)->toasts()[0].text.toStdString(), "保存工具配置失败");
    EXPECT_FALSE(log.contains(log::Level::Warn, "failed to show toolbox notification"));

    // Earlier steps may have saved layouts, so the count starts over. One save after two windows
    // shows that the second window added no hook of its own.
    calls->save_layouts = 0;
    AppState::instance().run_quit_hooks();
    EXPECT_EQ(calls->save_layouts, 1);
}

TEST_F(WindowTest, TheToastOfAGoneWindowIsLoggedAndDropped) {
    ToolsWindow* w = open_tools_window(true);
    Toolbox* t = AppState::instance().toolbox();
    log::ScopedCapture log;
    queue_toolbox_notification(*t, ToastKind::Info, "监听已停止");
    // The toast is queued, not yet shown, so deleting the window first makes its delivery in
    // settle() find no window.
    delete w;
    settle();
    int warnings = 0;
    for (const auto& record : log.records()) {
        // Other records may be captured as well, so only this message is counted; exactly one
        // means the toast was not tried again.
        if (record.message != "failed to show toolbox notification") continue;
        ++warnings;
        EXPECT_EQ(record.level, log::Level::Warn);
        EXPECT_EQ(record.field("error"), "window not found");
    }
    EXPECT_EQ(warnings, 1);
}

}  // namespace tavrik::ui::toolbox::test

// The main window under openbox with real pointer and key input: its own title bar, the
// toasts beside it, and the end of the program without a tray (openbox has no
// notification area).
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStyleHints>
#include <algorithm>
#include <memory>
#include <string>

#include "support/wait.h"
#include "tools/window_shortcuts/shortcuts_file.h"
#include "ui/app/main_window.h"
#include "ui/kit/toast.h"
#include "ui/multibox/client_preview_demo/demo_clients.h"
#include "ui/toolbox/toolbox.h"
#include "x11_fixture.h"

namespace tavrik::ui::test {
namespace {

using tavrik::test::pointer_event_handled;
using tavrik::test::wait_until;
using tavrik::test::wait_until_mapped;

using ShellX11 = X11AppFixture;

// The toast gets ten minutes to live (600000 ms), so that it is still up for each of the four
// clicks. Every change of window state is followed by wait_for_placement(), because click() works
// out the button's place on the screen from Qt's geometry.
TEST_F(ShellX11, TheTitleBarButtonsWorkWhileAToastShows) {
    ToolsWindow* window = open_main_window();
    // A QPointer turns null once the window is destroyed, so the last wait can ask about the
    // window without touching a deleted object.
    QPointer<ToolsWindow> guard(window);
    ToastHost* toasts = toast_host_of(window);
    toasts->set_hide_after_ms(600000);
    toasts->push(ToastKind::Error, "托盘创建失败：当前桌面没有系统托盘；关闭窗口将退出应用");
    // Looks the button up anew for each click and checks on the way that the one toast is still
    // there. A name with no visible button gives null, which the assertion in click() reports.
    auto button = [&](const char* name) {
        EXPECT_EQ(toasts->toasts().size(), 1u) << "the toast went before the click on " << name;
        return shown_child<QPushButton>(window, name);
    };

    // The wait wants two views to agree: maximised() reads the window's state from the X server,
    // isMaximized() is what Qt has taken in. Going on with only one of them changed would let the
    // next click use an old position.
    click(button("title-maximize"));
    ASSERT_TRUE(wait_until([&] { return maximised(window) && window->isMaximized(); }))
        << "awaited the window maximised by its button";
    wait_for_placement(window);
    click(button("title-maximize"));
    ASSERT_TRUE(wait_until([&] { return !maximised(window) && !window->isMaximized(); }))
        << "awaited the window restored by its button";
    wait_for_placement(window);

    click(button("title-minimize"));
    // Asks the X server for the iconic state, so a window that only Qt holds to be minimised does
    // not pass.
    const auto minimised = tavrik::test::wait_until_window(
        xcb_window_t(window->winId()), [](const tavrik::test::wm::WindowState& s) { return s.iconic; }, "minimise");
    ASSERT_TRUE(minimised) << minimised.error().full_text();
    window->showNormal();
    window->activateWindow();
    ASSERT_TRUE(wait_until_mapped(xcb_window_t(window->winId())));
    wait_for_placement(window);

    // The close has to delete the window, not just hide it: a hidden window would leave the guard
    // set and the wait would run out.
    click(button("title-close"));
    EXPECT_TRUE(wait_until([&] { return guard.isNull(); })) << "awaited the window closed by its button";
}

// Three cases in one window, each starting from the normal geometry the case before it has to
// leave behind: the double click, two clicks that hit different widgets, and the drag.
TEST_F(ShellX11, ADoubleClickOnlyOnTheTitleBarMaximisesAndRestoresTheWindowAndADragMovesIt) {
    // The two clicks of a double click are as far apart as the waits between them make them.
    QStyleHints* hints = QGuiApplication::styleHints();
    // The interval belongs to the whole application. It is kept here because one minute (60000 ms)
    // would otherwise apply to later tests too.
    const int interval = hints->mouseDoubleClickInterval();
    hints->setMouseDoubleClickInterval(60000);
    // A destructor does the restoring, since a failed ASSERT returns from the test at once and
    // would skip a plain statement at the end.
    struct Restore {
        QStyleHints* hints;
        int interval;
        ~Restore() { hints->setMouseDoubleClickInterval(interval); }
    } restore{hints, interval};

    ToolsWindow* window = open_main_window();
    QWidget* bar = shown_child<QWidget>(window, "tools-title-bar");
    ASSERT_NE(bar, nullptr);
    // Worked out at every call, as maximising and restoring move and resize the bar.
    auto on_bar = [&] { return bar->mapToGlobal(QPoint(bar->width() / 2, bar->height() / 2)); };
    // The reference for the rest of the test, in the X server's coordinates: the window has to be
    // back here after the restore and still here after the clicks on the toggle, and the drag is
    // measured from here.
    const QRect normal = tavrik::test::root_geometry(x_->get(), xcb_window_t(window->winId()));

    double_click(on_bar());
    ASSERT_TRUE(wait_until([&] { return maximised(window) && window->isMaximized(); }))
        << "awaited the window maximised by a double click on its title bar";
    wait_for_placement(window);
    double_click(on_bar());
    ASSERT_TRUE(wait_until([&] { return !maximised(window) && !window->isMaximized(); }))
        << "awaited the window restored by a double click on its title bar";
    wait_for_placement(window);
    EXPECT_EQ(tavrik::test::root_geometry(x_->get(), xcb_window_t(window->winId())), normal);

    // Two quick clicks on the sidebar toggle: the first collapses the sidebar, the toggle
    // slides left with it, and the second lands on the bar. The pair is no double click of
    // the bar's: its first press went to the button.
    auto* toggle = shown_child<QPushButton>(window, "toggle-sidebar");
    ASSERT_NE(toggle, nullptr);
    // Taken before the click, because the toggle moves away once the sidebar collapses and the
    // second press has to go to its old place.
    const QPoint on_toggle = toggle->mapToGlobal(toggle->rect().center());
    click(toggle);
    // The flag alone is not enough. The width has to reach its collapsed value and the page title
    // has to lie under the point, or the second press could still hit the toggle.
    ASSERT_TRUE(wait_until([&] {
        QWidget* there = QApplication::widgetAt(on_toggle);
        return window->sidebar_collapsed() && window->sidebar_width() == kSidebarCollapsedWidth &&
               there == shown_child<QLabel>(window, "tools-page-title");
    })) << "awaited the sidebar collapsed and the page title under the toggle's old place";
    // Press and release are sent apart, not through click(), so that the state can be checked
    // between them: a double click would already count at the press.
    pointer(QEvent::MouseButtonPress, on_toggle);
    EXPECT_FALSE(window->isMaximized()) << "the second click of two on the toggle maximised the window";
    pointer(QEvent::MouseButtonRelease, on_toggle);
    // Nothing is expected to happen, so there is no condition to wait for. The window manager
    // first finishes what it was asked, and only then does an unchanged state mean anything.
    caught_up();
    EXPECT_FALSE(maximised(window));
    EXPECT_TRUE(window->sidebar_collapsed()) << "the click on the bar reached the toggle";
    EXPECT_EQ(tavrik::test::root_geometry(x_->get(), xcb_window_t(window->winId())), normal);

    // A press alone hands nothing over; from a few pixels on the window manager moves it,
    // by the pointer's way from where it took over: a whole number of steps, at least the
    // three it was seen to follow, fewer than all of them.
    const QPoint from = on_bar();
    pointer(QEvent::MouseMove, from);
    pointer(QEvent::MouseButtonPress, from);
    // One pixel of movement with the button down comes first, and the drag goes on from that same
    // point.
    pointer(QEvent::MouseMove, from + QPoint(1, 0));
    const QPoint step(12, 8);
    const auto drag =
        tavrik::test::drag_by_window_manager(x_->get(), xcb_window_t(window->winId()), from + QPoint(1, 0), step);
    ASSERT_TRUE(drag) << drag.error().full_text();
    QRect moved;
    EXPECT_TRUE(wait_until([&] {
        moved = tavrik::test::root_geometry(x_->get(), xcb_window_t(window->winId()));
        const QPoint way = moved.topLeft() - normal.topLeft();
        // The horizontal way gives the number of steps and the comparison below then checks both
        // axes. A way of 60,40 gives k = 5 and 5 * (12,8) = 60,40, which fits. A way of 61,40 also
        // gives 5 by integer division, but differs from 60,40 and fails.
        const int k = way.x() / step.x();
        return way == step * k && k >= 3 && k < drag->steps && moved.size() == normal.size();
    })) << "the window moved from "
        << normal.x() << "," << normal.y() << " to " << moved.x() << "," << moved.y() << " (" << moved.width() << "x"
        << moved.height() << ") in " << drag->steps << " steps of 12,8";
}

// Without a tray, hidden previews do not hold the program once the main window closes.
enum class HideBy { Checkbox, Hotkey };

// Runs the same test once for each way of hiding the previews.
class HiddenPreviews : public ShellX11, public ::testing::WithParamInterface<HideBy> {};

TEST_P(HiddenPreviews, ClosingTheMainWindowEndsTheProgram) {
    tavrik::test::ScopedEnv demo("TAVRIK_DEMO", "1");
    {
        namespace ws = tools::window_shortcuts;
        // The options are saved before start_app(), so that they are on disk when the program
        // comes up. The inner scope ends before the start, as the test needs nothing from it
        // later.
        auto shortcuts = ws::default_window_shortcuts();
        for (std::size_t i = 0; i < client_preview_demo::kDemoClients.size(); ++i) {
            shortcuts.options[client_preview_demo::demo_key(i)].preview = true;
        }
        const auto saved = ws::save_window_shortcuts(shortcuts, ws::window_shortcuts_path());
        ASSERT_TRUE(saved) << saved.error().full_text();
    }
    start_app({.health = false, .require_system_tray = true});
    ASSERT_EQ(AppState::instance().tray(), nullptr) << "openbox has no notification area";
    auto* window = static_cast<ToolsWindow*>(AppState::instance().main_window());
    ASSERT_NE(window, nullptr);
    toolbox::Toolbox& toolbox = *window->toolbox();
    // True only if there are exactly six windows and each is in the wanted state both for Qt and
    // for the X server. A missing window or a null entry gives false for either argument, so
    // "hidden" cannot be met by previews that are gone.
    auto previews_shown = [&](bool shown) {
        const auto& windows = toolbox.multibox.demo_preview_windows;
        if (windows.size() != 6) return false;
        return std::all_of(windows.begin(), windows.end(), [&](const auto& entry) {
            if (!entry.second) return false;
            const auto state = tavrik::test::wm::read_state(x_->get(), xcb_window_t(entry.second->winId()));
            return entry.second->isVisible() == shown && state.viewable == shown;
        });
    };
    ASSERT_TRUE(wait_until([&] { return previews_shown(true); })) << "awaited six previews on the screen";
    ASSERT_TRUE(wait_until_mapped(xcb_window_t(window->winId())));
    wait_for_placement(window);

    if (GetParam() == HideBy::Checkbox) {
        window->navigate_tool_page(ToolPage::Multibox);
        auto* all = window->findChild<QCheckBox*>("tool-previews-enabled");
        ASSERT_NE(all, nullptr);
        // The page is laid out once it shows.
        ASSERT_TRUE(wait_until([&] {
            // widgetAt() returns the box only when its centre is really on the screen and not
            // covered, which is where click() will aim.
            return all->isChecked() && QApplication::widgetAt(all->mapToGlobal(all->rect().center())) == all;
        })) << "awaited \"全部小窗\" ticked and laid out on the page";
        click(all);
    } else {
        // Both are preconditions of the key press below: the shortcut has to be the one xdotool
        // sends and its registration must have left no error. Otherwise the failure would show up
        // only as previews that never hide.
        ASSERT_EQ(toolbox.multibox.window_shortcuts.previews, "Ctrl+Alt+Space");
        ASSERT_EQ(toolbox.multibox.hotkey_error, std::nullopt);
        // execute() blocks until xdotool ends and gives a negative value if it could not be
        // started or crashed, so 0 means the keys were sent.
        ASSERT_EQ(QProcess::execute("xdotool", {"key", "ctrl+alt+space"}), 0);
    }
    ASSERT_TRUE(wait_until([&] { return previews_shown(false); })) << "awaited the six previews hidden";
    EXPECT_TRUE(toolbox.multibox.previews_hidden);
    // Checked before the close, so that the single quit awaited below can come only from closing
    // the main window.
    EXPECT_EQ(quits_, 0) << "hiding the previews ended the program";

    close_by_window_manager(window);
    EXPECT_TRUE(wait_until([&] { return quits_ == 1; }))
        << "awaited the end of the program once its main window closed with the previews hidden";
}

INSTANTIATE_TEST_SUITE_P(ShellX11, HiddenPreviews, ::testing::Values(HideBy::Checkbox, HideBy::Hotkey),
                         [](const auto& info) {
                             // The names end up in the test's full name, where googletest wants
                             // them unique and without blanks or punctuation.
                             return info.param == HideBy::Checkbox ? "ByTheCheckbox" : "ByTheHotkey";
                         });

}  // namespace
}  // namespace tavrik::ui::test

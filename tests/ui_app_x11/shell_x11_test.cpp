// The main window under openbox with real pointer and key input: its own title bar, the
// toasts beside it, and the end of the program without a tray (openbox has no
// notification area).
#include <QCheckBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStyleHints>
#include <algorithm>
#include <memory>
#include <string>

#include "fixture.h"
#include "platform/x11/connection.h"
#include "support/wait.h"
#include "tools/window_shortcuts/shortcuts_file.h"
#include "ui/app/main_window.h"
#include "ui/kit/toast.h"
#include "ui/multibox/client_preview_demo/demo_clients.h"
#include "ui/toolbox/toolbox.h"
#include "x11/window_manager.h"

namespace tavrik::ui::test {
namespace {

using tavrik::test::pointer_event_handled;
using tavrik::test::wait_until;
using tavrik::test::wait_until_mapped;

class ShellX11 : public AppFixture {
protected:
    void SetUp() override {
        auto connection = platform::x11::Connection::open();
        ASSERT_TRUE(connection) << connection.error().full_text();
        x_ = std::move(*connection);
    }

    // The main window, shown, mapped by openbox and placed where Qt knows it to be.
    ToolsWindow* open_main_window() {
        ToolsWindow* window = open_tools_window(true);
        const auto mapped = wait_until_mapped(xcb_window_t(window->winId()));
        EXPECT_TRUE(mapped) << mapped.error().full_text();
        wait_for_placement(window);
        return window;
    }

    // Qt has taken in where the window manager put the window (after a map or a change of
    // state), so that places inside it map to the screen.
    void wait_for_placement(QWidget* window) {
        QRect seen;
        QRect known;
        EXPECT_TRUE(wait_until([&] {
            seen = tavrik::test::root_geometry(x_->get(), xcb_window_t(window->winId()));
            known = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
            return seen == known;
        })) << "the X server has the window at "
            << seen.x() << "," << seen.y() << " " << seen.width() << "x" << seen.height() << ", Qt at " << known.x()
            << "," << known.y() << " " << known.width() << "x" << known.height();
    }

    // The widget of that name that is on the screen (the update screen, not shown, has a
    // title bar of its own).
    template <typename T>
    static T* shown_child(QWidget* window, const char* name) {
        for (T* child : window->findChildren<T*>(name)) {
            if (child->isVisible()) return child;
        }
        return nullptr;
    }

    bool maximised(QWidget* window) {
        const auto state = x_->property_values(xcb_window_t(window->winId()), x_->atom("_NET_WM_STATE"));
        auto has = [&](const char* name) {
            return std::find(state.begin(), state.end(), x_->atom(name)) != state.end();
        };
        return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
    }

    void pointer(int kind, QPoint at) {
        const auto handled = pointer_event_handled(x_->get(), kind, at);
        ASSERT_TRUE(handled) << handled.error().full_text();
    }

    // A click in the middle of the widget, as the program handles it.
    void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        const QPoint at = widget->mapToGlobal(widget->rect().center());
        for (const int kind :
             {int(QEvent::MouseMove), int(QEvent::MouseButtonPress), int(QEvent::MouseButtonRelease)}) {
            pointer(kind, at);
        }
    }

    void caught_up() {
        const auto done = tavrik::test::window_manager_caught_up();
        ASSERT_TRUE(done) << done.error().full_text();
    }

    // A double click at a human's pace: the window manager has done what it does with each
    // press and release before the next comes.
    void double_click(QPoint at) {
        pointer(QEvent::MouseMove, at);
        pointer(QEvent::MouseButtonPress, at);
        caught_up();
        tavrik::test::press_button(x_->get(), false);
        caught_up();
        tavrik::test::press_button(x_->get(), true);
        caught_up();
        tavrik::test::press_button(x_->get(), false);
    }

    // Asks the window manager to close the window, as its close button or Alt+F4 does.
    void close_by_window_manager(QWidget* window) {
        tavrik::test::close_by_window_manager(x_->get(), xcb_window_t(window->winId()));
    }

    std::unique_ptr<platform::x11::Connection> x_;
};

TEST_F(ShellX11, TheTitleBarButtonsWorkWhileAToastShows) {
    ToolsWindow* window = open_main_window();
    QPointer<ToolsWindow> guard(window);
    ToastHost* toasts = toast_host_of(window);
    toasts->set_hide_after_ms(600000);
    toasts->push(ToastKind::Error, "托盘创建失败：当前桌面没有系统托盘；关闭窗口将退出应用");
    auto button = [&](const char* name) {
        EXPECT_EQ(toasts->toasts().size(), 1u) << "the toast went before the click on " << name;
        return shown_child<QPushButton>(window, name);
    };

    click(button("title-maximize"));
    ASSERT_TRUE(wait_until([&] { return maximised(window) && window->isMaximized(); }))
        << "awaited the window maximised by its button";
    wait_for_placement(window);
    click(button("title-maximize"));
    ASSERT_TRUE(wait_until([&] { return !maximised(window) && !window->isMaximized(); }))
        << "awaited the window restored by its button";
    wait_for_placement(window);

    click(button("title-minimize"));
    const auto minimised = tavrik::test::wait_until_window(
        xcb_window_t(window->winId()), [](const tavrik::test::wm::WindowState& s) { return s.iconic; }, "minimise");
    ASSERT_TRUE(minimised) << minimised.error().full_text();
    window->showNormal();
    window->activateWindow();
    ASSERT_TRUE(wait_until_mapped(xcb_window_t(window->winId())));
    wait_for_placement(window);

    click(button("title-close"));
    EXPECT_TRUE(wait_until([&] { return guard.isNull(); })) << "awaited the window closed by its button";
}

TEST_F(ShellX11, ADoubleClickOnTheTitleBarMaximisesAndRestoresTheWindowAndADragMovesIt) {
    // The two clicks of a double click are as far apart as the waits between them make them.
    QStyleHints* hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    hints->setMouseDoubleClickInterval(60000);
    struct Restore {
        QStyleHints* hints;
        int interval;
        ~Restore() { hints->setMouseDoubleClickInterval(interval); }
    } restore{hints, interval};

    ToolsWindow* window = open_main_window();
    QWidget* bar = shown_child<QWidget>(window, "tools-title-bar");
    ASSERT_NE(bar, nullptr);
    auto on_bar = [&] { return bar->mapToGlobal(QPoint(bar->width() / 2, bar->height() / 2)); };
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

    // A press alone hands nothing over; from a few pixels on the window manager moves it,
    // by the pointer's way from where it took over: a whole number of steps, at least the
    // three it was seen to follow, fewer than all of them.
    const QPoint from = on_bar();
    pointer(QEvent::MouseMove, from);
    pointer(QEvent::MouseButtonPress, from);
    pointer(QEvent::MouseMove, from + QPoint(1, 0));
    const QPoint step(12, 8);
    const auto drag =
        tavrik::test::drag_by_window_manager(x_->get(), xcb_window_t(window->winId()), from + QPoint(1, 0), step);
    ASSERT_TRUE(drag) << drag.error().full_text();
    QRect moved;
    EXPECT_TRUE(wait_until([&] {
        moved = tavrik::test::root_geometry(x_->get(), xcb_window_t(window->winId()));
        const QPoint way = moved.topLeft() - normal.topLeft();
        const int k = way.x() / step.x();
        return way == step * k && k >= 3 && k < drag->steps && moved.size() == normal.size();
    })) << "the window moved from "
        << normal.x() << "," << normal.y() << " to " << moved.x() << "," << moved.y() << " (" << moved.width() << "x"
        << moved.height() << ") in " << drag->steps << " steps of 12,8";
}

// Without a tray, hidden previews do not hold the program once the main window closes.
enum class HideBy { Checkbox, Hotkey };

class HiddenPreviews : public ShellX11, public ::testing::WithParamInterface<HideBy> {};

TEST_P(HiddenPreviews, ClosingTheMainWindowEndsTheProgram) {
    tavrik::test::ScopedEnv demo("TAVRIK_DEMO", "1");
    {
        namespace ws = tools::window_shortcuts;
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
            return all->isChecked() && QApplication::widgetAt(all->mapToGlobal(all->rect().center())) == all;
        })) << "awaited \"全部小窗\" ticked and laid out on the page";
        click(all);
    } else {
        ASSERT_EQ(toolbox.multibox.window_shortcuts.previews, "Ctrl+Alt+Space");
        ASSERT_EQ(toolbox.multibox.hotkey_error, std::nullopt);
        ASSERT_EQ(QProcess::execute("xdotool", {"key", "ctrl+alt+space"}), 0);
    }
    ASSERT_TRUE(wait_until([&] { return previews_shown(false); })) << "awaited the six previews hidden";
    EXPECT_TRUE(toolbox.multibox.previews_hidden);
    EXPECT_EQ(quits_, 0) << "hiding the previews ended the program";

    close_by_window_manager(window);
    EXPECT_TRUE(wait_until([&] { return quits_ == 1; }))
        << "awaited the end of the program once its main window closed with the previews hidden";
}

INSTANTIATE_TEST_SUITE_P(ShellX11, HiddenPreviews, ::testing::Values(HideBy::Checkbox, HideBy::Hotkey),
                         [](const auto& info) {
                             return info.param == HideBy::Checkbox ? "ByTheCheckbox" : "ByTheHotkey";
                         });

}  // namespace
}  // namespace tavrik::ui::test

#pragma once

// The main window on a real X server with openbox: opening it and waiting for the window
// manager, reading its state there, and real pointer input.
#include <QPoint>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>

#include "fixture.h"
#include "platform/x11/connection.h"
#include "support/wait.h"
#include "ui/app/main_window.h"
#include "x11/window_manager.h"

namespace tavrik::ui::test {

class X11AppFixture : public AppFixture {
protected:
    void SetUp() override {
        auto connection = platform::x11::Connection::open();
        ASSERT_TRUE(connection) << connection.error().full_text();
        x_ = std::move(*connection);
    }

    // The main window, shown, mapped by openbox and placed where Qt knows it to be.
    ToolsWindow* open_main_window() {
        ToolsWindow* window = open_tools_window(true);
        const auto mapped = tavrik::test::wait_until_mapped(xcb_window_t(window->winId()));
        EXPECT_TRUE(mapped) << mapped.error().full_text();
        wait_for_placement(window);
        return window;
    }

    // Qt has taken in where the window manager put the window (after a map or a change of
    // state), so that places inside it map to the screen. On a scaled screen Qt's logical
    // pixels stand for the X server's device pixels times the scale, each edge within one
    // logical pixel. The window manager has first done all it was asked: openbox sets a
    // window's new state before it moves the window there, and in between the X server and
    // Qt still agree on the old place.
    void wait_for_placement(QWidget* window) {
        caught_up();
        QRect seen;
        QRect known;
        EXPECT_TRUE(tavrik::test::wait_until([&] {
            seen = tavrik::test::root_geometry(x_->get(), xcb_window_t(window->winId()));
            known = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
            const double scale = window->devicePixelRatioF();
            if (scale == 1.0) return seen == known;
            auto near = [&](int device, int logical) { return std::abs(device - logical * scale) < scale; };
            return near(seen.left(), known.left()) && near(seen.top(), known.top()) &&
                   near(seen.x() + seen.width(), known.x() + known.width()) &&
                   near(seen.y() + seen.height(), known.y() + known.height());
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
        const auto handled = tavrik::test::pointer_event_handled(x_->get(), kind, at);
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

}  // namespace tavrik::ui::test

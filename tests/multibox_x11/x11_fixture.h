#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QThreadPool>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "platform/x11/connection.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/window_shortcuts/shortcuts_file.h"
#include "ui/toolbox/toolbox.h"
#include "x11/fake_client.h"
#include "x11/window_manager.h"
#include "x11/x_server.h"

namespace tavrik::test {

// The program's X server with openbox, started before the application.
bool start_display();
void stop_display();

namespace ws = tools::window_shortcuts;

class MultiboxX11Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    FakeClient& start_client(const std::string& title, int width = 800, int height = 600);
    // The Toolbox with the X11 layer (window system, hotkeys, thumbnails, preview
    // windows); its main window stays hidden unless `shown`.
    ui::toolbox::Toolbox& make(bool shown = false);
    void write_shortcuts(const ws::Preferences& p);
    ws::Preferences saved_file();
    void wait_for_clients(std::size_t n);
    // The Toolbox's multibox page in the main window, which then has the keyboard focus.
    void show_page();

    // XTest on a connection of the test's own.
    void key(std::initializer_list<std::uint32_t> modifiers, std::uint32_t keysym);
    // Moves the pointer there (QEvent::MouseMove) or presses or releases the button
    // there; returns once the program has handled it.
    void pointer(int kind, QPoint p);
    // Moves there, presses and releases.
    void click(QPoint p);
    // Raw XTest input that returns at once, for steps taken inside a drag's own event loop,
    // where the program's handling of each event cannot be awaited from outside.
    void pointer_to(QPoint p);
    void button(bool press);
    std::optional<xcb_window_t> active_window();
    // Waits until the program has taken in where the X server has the keyboard focus: Qt gives
    // up the focus only a moment after its window loses it, and closes any open popup then.
    void wait_for_settled_focus();
    // What the screen shows there now.
    QImage screen(QRect area);
    // The preview window of a client, once the window manager has mapped it.
    QWidget* preview_of(xcb_window_t client);
    // Where a window of ours is on the screen, as the X server has it (Qt may not
    // have learnt it yet).
    QRect on_screen(QWidget* window);

    TempDir dir;
    std::unique_ptr<ScopedEnv> data_env;
    std::unique_ptr<platform::x11::Connection> x;
    std::vector<std::unique_ptr<FakeClient>> clients;
    QThreadPool pool;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<ui::toolbox::Toolbox> toolbox;
};

// X keysyms used by the tests.
inline constexpr std::uint32_t kControl = 0xffe3;
inline constexpr std::uint32_t kAlt = 0xffe9;
inline constexpr std::uint32_t kShift = 0xffe1;
inline constexpr std::uint32_t kRight = 0xff53;
inline constexpr std::uint32_t kPageDown = 0xff56;
inline constexpr std::uint32_t kSpace = 0x20;
inline constexpr std::uint32_t kEscape = 0xff1b;

}  // namespace tavrik::test

#pragma once

#include <xcb/xcb.h>

#include <QPoint>
#include <QRect>
#include <chrono>

#include "core/error.h"
#include "x11/window_manager_state.h"

namespace tavrik::test {

// Waits, processing this program's events meanwhile, until the window manager has
// mapped the top-level window and settled the focus it gives it (see
// wm::mapped_and_settled); the error says what was awaited and what was seen.
Result<> wait_until_mapped(xcb_window_t window, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The same for any state of the window the window manager is to reach.
Result<> wait_until_window(xcb_window_t window, bool (*done)(const wm::WindowState&), const char* awaited,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A window's place on the root window and its size, as the X server has it now.
QRect root_geometry(xcb_connection_t* x, xcb_window_t window);

// Returns once the window manager has handled all that this program sent before the call,
// the requests of its Qt windows included (a move Qt handed over, a state it asked for):
// the X server passes events on to the window manager in order, and it answers a request
// for the frame extents of a window of the test's own that is sent now.
Result<> window_manager_caught_up(std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Asks the window manager to close `window`, as its close button or Alt+F4 does; returns once
// the X server has the request.
void close_by_window_manager(xcb_connection_t* x, xcb_window_t window);

// Pointer input through XTest on the caller's connection. Each returns once the X
// server has processed it; whether this program has handled the events is the
// caller's to wait for (see wait_for_mouse_event).
void move_pointer(xcb_connection_t* x, QPoint to);
// Where the pointer is on the screen, as the X server has it now.
QPoint pointer_position(xcb_connection_t* x);
void press_button(xcb_connection_t* x, bool press);

// Moves the pointer to `to` and waits until this program has handled a mouse event
// of that kind there (QEvent::MouseMove, MouseButtonPress or MouseButtonRelease): the
// widgets have seen it. Presses and releases happen where the pointer is. A move to where
// the pointer already is fails at once: the X server reports no motion for it.
Result<> pointer_event_handled(xcb_connection_t* x, int event_type, QPoint at,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Drags with the first button, which the caller has pressed with the pointer at
// `from`, on in steps of `step`, for a drag this program hands over to the window
// manager (_NET_WM_MOVERESIZE): each step waits until either the program has seen the
// move (the window manager has not taken over yet) or the window's geometry changed
// (the window manager moves it). The button is released once the window has followed
// `follow_steps` steps in a row, so the window manager holds the pointer and ends the
// drag at the release. The error says what was awaited and what was seen.
struct WindowManagerDrag {
    QPoint taken_over_at;  // where the pointer was when the window followed it from then on
    QPoint released_at;
    int steps = 0;  // all the steps made
};
Result<WindowManagerDrag> drag_by_window_manager(xcb_connection_t* x, xcb_window_t window, QPoint from, QPoint step,
                                                 int follow_steps = 3,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace tavrik::test

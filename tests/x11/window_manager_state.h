#pragma once

// What the window manager has made of a top-level window, read over a plain xcb
// connection, and waits for the states a test may trust: mapped with the focus
// settled, minimised, withdrawn. Only xcb and the standard library, so that the fake
// game client uses the same rules as the tests that look at Qt windows.
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tavrik::test::wm {

inline xcb_atom_t atom(xcb_connection_t* x, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return result;
}

inline std::vector<std::uint32_t> values(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        x, xcb_get_property(x, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
    std::vector<std::uint32_t> result;
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        result.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return result;
}

inline bool contains(const std::vector<std::uint32_t>& list, std::uint32_t value) {
    for (const std::uint32_t v : list) {
        if (v == value) return true;
    }
    return false;
}

// One reading of a top-level window and of the window manager's view of it.
struct WindowState {
    bool exists = false;
    bool window_manager = false;  // a window manager runs on the display and manages the window
    bool viewable = false;        // mapped, and its frame too
    bool listed = false;          // among the window manager's clients
    bool takes_focus = true;      // the window manager gives it the focus when it maps it
    bool active = false;          // _NET_ACTIVE_WINDOW names it
    bool demands_attention =
        false;            // marked instead of focused (openbox's answer to a window it keeps from taking the focus)
    bool iconic = false;  // WM_STATE says minimised
    xcb_window_t active_window = XCB_NONE;

    std::string describe() const {
        if (!exists) return "the window does not exist";
        std::string text = window_manager ? "under a window manager" : "without a window manager";
        text += viewable ? ", viewable" : ", not viewable";
        text += listed ? ", listed" : ", not listed";
        text += iconic ? ", minimised" : "";
        text += takes_focus ? ", takes the focus" : ", takes no focus";
        text += demands_attention ? ", demands attention" : "";
        text += ", active window " + std::to_string(active_window);
        return text;
    }
};

inline WindowState read_state(xcb_connection_t* x, xcb_window_t window) {
    WindowState s;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr);
    s.exists = attributes != nullptr;
    s.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    const bool override_redirect = attributes && attributes->override_redirect;
    std::free(attributes);
    if (!s.exists) return s;
    s.window_manager = !override_redirect && !values(x, root, atom(x, "_NET_SUPPORTING_WM_CHECK")).empty();
    s.listed = contains(values(x, root, atom(x, "_NET_CLIENT_LIST")), window);
    const auto active = values(x, root, atom(x, "_NET_ACTIVE_WINDOW"));
    s.active_window = active.empty() ? XCB_NONE : active[0];
    s.active = s.active_window == window;
    s.demands_attention =
        contains(values(x, window, atom(x, "_NET_WM_STATE")), atom(x, "_NET_WM_STATE_DEMANDS_ATTENTION"));
    const auto wm_state = values(x, window, atom(x, "WM_STATE"));
    s.iconic = !wm_state.empty() && wm_state[0] == 3;
    // No focus on mapping: an input hint of false without WM_TAKE_FOCUS, or a user time
    // of 0 (a window shown without activating it).
    const auto hints = values(x, window, XCB_ATOM_WM_HINTS);
    const bool no_input = hints.size() >= 2 && (hints[0] & 1) != 0 && hints[1] == 0;
    const bool take_focus = contains(values(x, window, atom(x, "WM_PROTOCOLS")), atom(x, "WM_TAKE_FOCUS"));
    const auto user_time = values(x, window, atom(x, "_NET_WM_USER_TIME"));
    s.takes_focus = (!no_input || take_focus) && !(user_time.size() == 1 && user_time[0] == 0);
    return s;
}

// The window manager has mapped the window and settled the focus it gives it: the
// window is viewable and listed and, when it takes the focus, active or marked as
// demanding attention. Without a window manager: viewable.
inline bool mapped_and_settled(const WindowState& s) {
    if (!s.exists || !s.viewable) return false;
    if (!s.window_manager) return true;
    return s.listed && !s.iconic && (!s.takes_focus || s.active || s.demands_attention);
}

// The window manager has minimised the window and moved the focus off it.
inline bool minimised_and_settled(const WindowState& s) { return s.exists && s.iconic && !s.viewable && !s.active; }

// The window is unmapped and no longer one of the window manager's clients.
inline bool withdrawn(const WindowState& s) { return s.exists && !s.viewable && !s.listed && !s.active; }

// Reads the state until `done` holds or the time runs out; `between` runs between
// readings (a Qt test processes its events there). Gives the last state read.
inline bool wait_for(xcb_connection_t* x, xcb_window_t window, const std::function<bool(const WindowState&)>& done,
                     std::chrono::milliseconds timeout, WindowState& seen, const std::function<void()>& between = {}) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        seen = read_state(x, window);
        if (done(seen)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (between) {
            between();
        } else {
            ::poll(nullptr, 0, 5);
        }
    }
}

}  // namespace tavrik::test::wm

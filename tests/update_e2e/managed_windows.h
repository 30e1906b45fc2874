#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "x11/window_manager.h"
#include "x11/window_manager_state.h"

namespace tavrik::test {

// A window the window manager lists, with its title and the process that made it.
struct ManagedWindow {
    xcb_window_t id = XCB_NONE;
    std::string title;
    pid_t pid = 0;
};

// The windows the window manager lists now (none when the display cannot be reached); with
// `close_titled`, also asks it to close those with that title, as a click on their close
// button would.
inline std::vector<ManagedWindow> managed_windows(const std::string& close_titled = {}) {
    std::vector<ManagedWindow> windows;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> x(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(x.get())) return windows;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x.get())).data->root;
    const xcb_atom_t name_atom = wm::atom(x.get(), "_NET_WM_NAME");
    const xcb_atom_t utf8 = wm::atom(x.get(), "UTF8_STRING");
    const xcb_atom_t pid_atom = wm::atom(x.get(), "_NET_WM_PID");
    for (const xcb_window_t window : wm::values(x.get(), root, wm::atom(x.get(), "_NET_CLIENT_LIST"))) {
        ManagedWindow found{window, {}, 0};
        auto* name =
            xcb_get_property_reply(x.get(), xcb_get_property(x.get(), 0, window, name_atom, utf8, 0, 256), nullptr);
        if (name != nullptr) {
            found.title.assign(static_cast<const char*>(xcb_get_property_value(name)),
                               xcb_get_property_value_length(name));
        }
        std::free(name);
        const auto pids = wm::values(x.get(), window, pid_atom);
        if (!pids.empty()) found.pid = static_cast<pid_t>(pids.front());
        if (!close_titled.empty() && found.title == close_titled) close_by_window_manager(x.get(), window);
        windows.push_back(std::move(found));
    }
    return windows;
}

// Whether the window manager lists a window with this title (made by `pid` when given).
inline bool managed_window_titled(const std::string& title, pid_t pid = 0) {
    for (const auto& window : managed_windows()) {
        if (window.title == title && (pid == 0 || window.pid == pid)) return true;
    }
    return false;
}

}  // namespace tavrik::test

/*
 * Lists, queries, activates and captures X11 windows over one connection that is kept between
 * calls. Methods that talk to the server get it from connection(), which opens it on first use and
 * again once it has broken. Where a live EWMH window manager is found, its root properties are
 * believed; otherwise the answers come from the window tree and the input focus. Capturing first
 * redirects the top-level window off-screen and remembers it in redirected_, which is valid only
 * for the current connection and is pruned as destroy events arrive. mutex_ guards that state, not
 * the requests themselves.
 */
#include "platform/x11/x11_window_system.h"

#include <xcb/composite.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/x11/capture.h"
#include "platform/x11/process_image.h"

namespace tavrik::platform::x11 {

using tools::clients::ProcessImageError;
using tools::clients::RgbaImage;
using tools::clients::WindowSize;

namespace {

// X window ids are 32 bits wide, so the upper half of the handle is dropped: 0x100400001 becomes
// 0x00400001.
xcb_window_t to_window(WindowHandle handle) { return xcb_window_t(handle & 0xFFFFFFFFu); }

}  // namespace

X11WindowSystem::X11WindowSystem(std::string display) : display_(std::move(display)) {}

X11WindowSystem::~X11WindowSystem() = default;

// The returned pointer stays owned by connection_. The lock is taken here, so this must not be
// called with mutex_ already held.
Result<Connection*> X11WindowSystem::connection() {
    std::lock_guard lock(mutex_);
    if (connection_ && !connection_->broken()) {
        // Reading pending events on each call also keeps them from piling up in the queue, as no
        // event loop reads this connection here.
        forget_destroyed();
        return connection_.get();
    }
    auto opened = Connection::open(display_.empty() ? nullptr : display_.c_str());
    if (!opened) return fail(opened.error());
    connection_ = std::move(*opened);
    // Redirections end with the connection that made them, and the new server may differ in its
    // extensions, so both are learnt afresh. Keeping the old set would make ensure_redirected skip
    // windows that are no longer redirected.
    composite_checked_ = false;
    redirected_.clear();
    return connection_.get();
}

// Returns the window manager's check window, or nothing unless the root names a window whose own
// property names that same window.
std::optional<xcb_window_t> X11WindowSystem::ewmh_manager(Connection& c) {
    const auto check = c.property_values(c.root(), c.atom("_NET_SUPPORTING_WM_CHECK"));
    if (check.empty() || check[0] == XCB_NONE) return std::nullopt;
    // A window manager that has gone leaves its properties on the root; its
    // check window then no longer exists or no longer points at itself.
    const auto self = c.property_values(check[0], c.atom("_NET_SUPPORTING_WM_CHECK"));
    if (self.empty() || self[0] != check[0]) return std::nullopt;
    return check[0];
}

// The manager is checked first because _NET_SUPPORTED may also be left on the root by one that has
// gone.
bool X11WindowSystem::wm_supports(Connection& c, std::string_view atom_name) {
    if (!ewmh_manager(c)) return false;
    const auto supported = c.property_values(c.root(), c.atom("_NET_SUPPORTED"));
    return std::ranges::find(supported, c.atom(atom_name)) != supported.end();
}

bool X11WindowSystem::has_wm_state(Connection& c, xcb_window_t window) {
    return c.property(window, c.atom("WM_STATE")).has_value();
}

// Gives client windows rather than frames where it can tell them apart. An empty _NET_CLIENT_LIST
// is a valid answer and does not lead to the tree search.
Result<std::vector<WindowHandle>> X11WindowSystem::top_level_windows() {
    auto c = connection();
    if (!c) return fail(c.error());
    Connection& conn = **c;

    if (ewmh_manager(conn)) {
        if (auto list = conn.property(conn.root(), conn.atom("_NET_CLIENT_LIST")); list && list->format == 32) {
            // Each id takes four bytes, so 12 bytes give three handles. They are copied out with
            // memcpy, which needs no alignment of the byte buffer.
            std::vector<WindowHandle> windows(list->bytes.size() / 4);
            for (std::size_t i = 0; i < windows.size(); ++i) {
                std::uint32_t id = 0;
                std::memcpy(&id, list->bytes.data() + i * 4, 4);
                windows[i] = id;
            }
            return windows;
        }
    }

    // No window manager list: the root's children, and below a frame the
    // window that carries the client's state.
    xcb_connection_t* x = conn.get();
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, conn.root()), nullptr));
    if (!tree) {
        return fail(conn.broken() ? "X 显示服务器连接已断开" : "无法读取根窗口的子窗口");
    }
    std::vector<WindowHandle> windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
        const xcb_window_t child = children[i];
        if (has_wm_state(conn, child)) {
            windows.push_back(child);
            continue;
        }
        std::vector<xcb_window_t> clients;
        // A child that vanished since the first query yields no reply; it is then treated like one
        // without clients and listed itself. Callers must expect handles of windows that no longer
        // exist.
        Reply<xcb_query_tree_reply_t> inner(xcb_query_tree_reply(x, xcb_query_tree(x, child), nullptr));
        if (inner) {
            const xcb_window_t* grandchildren = xcb_query_tree_children(inner.get());
            const int n = xcb_query_tree_children_length(inner.get());
            for (int j = 0; j < n; ++j) {
                if (has_wm_state(conn, grandchildren[j])) clients.push_back(grandchildren[j]);
            }
        }
        if (clients.empty()) {
            // No client state one level down: the child stands for itself, as for windows without
            // a window manager.
            windows.push_back(child);
        } else {
            windows.insert(windows.end(), clients.begin(), clients.end());
        }
    }
    return windows;
}

bool X11WindowSystem::window_exists(WindowHandle window) {
    auto c = connection();
    if (!c) return false;
    xcb_connection_t* x = (*c)->get();
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, to_window(window)), nullptr));
    return attributes != nullptr;
}

// Says whether the window counts as open, not whether any of it can be seen: a fully covered
// window is still visible here.
bool X11WindowSystem::is_visible(WindowHandle window) {
    auto c = connection();
    if (!c) return false;
    xcb_connection_t* x = (*c)->get();
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, to_window(window)), nullptr));
    if (!attributes) return false;
    // Mapped (also inside a hidden frame, as on another desktop) or minimised.
    return attributes->map_state != XCB_MAP_STATE_UNMAPPED || is_minimized(window);
}

// Either sign is enough: the EWMH hidden state, or the iconic value in the first field of WM_STATE
// for managers that set only that.
bool X11WindowSystem::is_minimized(WindowHandle window) {
    auto c = connection();
    if (!c) return false;
    Connection& conn = **c;
    const auto states = conn.property_values(to_window(window), conn.atom("_NET_WM_STATE"));
    if (std::ranges::find(states, conn.atom("_NET_WM_STATE_HIDDEN")) != states.end()) return true;
    const auto wm_state = conn.property_values(to_window(window), conn.atom("WM_STATE"));
    return !wm_state.empty() && wm_state[0] == kIconicState;
}

// Prefers the UTF-8 name and falls back to the older WM_NAME. Nothing is returned if neither
// exists with 8-bit data, which leaves it to the callers to treat that as an empty title.
std::optional<std::string> X11WindowSystem::read_title(Connection& c, xcb_window_t window) {
    if (auto name = c.property(window, c.atom("_NET_WM_NAME")); name && name->format == 8) {
        return lossy_utf8(name->bytes);
    }
    if (auto name = c.property(window, XCB_ATOM_WM_NAME); name && name->format == 8) {
        // The STRING type is Latin-1 by convention: byte E9 must become C3 A9, whereas read as
        // UTF-8 it would be malformed.
        if (name->type == XCB_ATOM_STRING) return latin1_to_utf8(name->bytes);
        return lossy_utf8(name->bytes);
    }
    return std::nullopt;
}

std::string X11WindowSystem::window_title(WindowHandle window) {
    auto c = connection();
    if (!c) return {};
    return read_title(**c, to_window(window)).value_or(std::string());
}

// The id is what the client itself wrote on its window; 0 means that it is unknown.
std::uint32_t X11WindowSystem::window_process_id(WindowHandle window) {
    auto c = connection();
    if (!c) return 0;
    Connection& conn = **c;
    const auto pid = conn.property_values(to_window(window), conn.atom("_NET_WM_PID"));
    return pid.empty() ? 0 : pid[0];
}

// The size is in pixels and is that of the given window alone, without its border or a surrounding
// frame.
Result<WindowSize> X11WindowSystem::client_size(WindowHandle window) {
    auto c = connection();
    if (!c) return fail(c.error());
    xcb_connection_t* x = (*c)->get();
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x, xcb_get_geometry(x, to_window(window)), nullptr));
    if (!geometry) return fail("窗口已不存在");
    return WindowSize{geometry->width, geometry->height};
}

std::optional<WindowHandle> X11WindowSystem::foreground_window() {
    auto c = connection();
    if (!c) return std::nullopt;
    Connection& conn = **c;
    if (ewmh_manager(conn)) {
        const auto active = conn.property_values(conn.root(), conn.atom("_NET_ACTIVE_WINDOW"));
        // With a window manager present, no active window is a final answer; the input focus is
        // not consulted.
        if (active.empty() || active[0] == XCB_NONE) return std::nullopt;
        return active[0];
    }
    xcb_connection_t* x = conn.get();
    Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == conn.root()) {
        return std::nullopt;
    }
    // Walk up to the child of the root.
    xcb_window_t window = focus->focus;
    // Focus may sit on a nested child, so each step asks for the parent. The limit of 64 steps
    // bounds the number of round trips.
    for (int depth = 0; depth < 64; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr));
        if (!tree) return std::nullopt;
        if (tree->parent == conn.root() || tree->parent == XCB_NONE) return window;
        window = tree->parent;
    }
    return std::nullopt;
}

Result<> X11WindowSystem::restore_window(WindowHandle window) {
    auto c = connection();
    if (!c) return fail(c.error());
    Connection& conn = **c;
    // Mapping an iconic window asks its window manager to show it again.
    if (conn.check(xcb_map_window_checked(conn.get(), to_window(window))) != 0) return fail("窗口已不存在");
    return {};
}

// Returns true only after the window has been seen active or focused, so it can block for about
// activation_timeout_ms_. Sending the request successfully is not enough, since a window manager
// may refuse it.
bool X11WindowSystem::activate_window(WindowHandle handle) {
    auto c = connection();
    if (!c) return false;
    Connection& conn = **c;
    xcb_connection_t* x = conn.get();
    const xcb_window_t window = to_window(handle);

    const bool ewmh = wm_supports(conn, "_NET_ACTIVE_WINDOW");
    if (ewmh) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = conn.atom("_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2;  // a request on the user's behalf, as a pager makes it
        message.data.data32[1] = XCB_CURRENT_TIME;
        message.data.data32[2] = XCB_NONE;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        if (conn.check(xcb_send_event_checked(x, 0, conn.root(), mask, reinterpret_cast<const char*>(&message))) != 0) {
            return false;
        }
    } else {
        // Without a manager that supports the request, this client raises the window and sets the
        // focus itself.
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(x, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        if (conn.check(xcb_set_input_focus_checked(x, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME)) != 0) {
            return false;
        }
    }

    // The switch counts once the system shows the window as the active one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(activation_timeout_ms_);
    // The state is read before the deadline is tested, so even a timeout of zero gets one look.
    for (;;) {
        if (ewmh) {
            const auto active = conn.property_values(conn.root(), conn.atom("_NET_ACTIVE_WINDOW"));
            if (!active.empty() && active[0] == window) return true;
        } else {
            Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
            if (focus && focus->focus == window) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::expected<std::string, ProcessImageError> X11WindowSystem::process_image(std::uint32_t pid) {
    return x11::process_image(pid);
}

Result<std::vector<WindowHandle>> X11WindowSystem::capture_windows() { return top_level_windows(); }

// Unlike window_title, this tells a vanished window, which is an error, from an untitled one,
// which gives an empty string.
Result<std::string> X11WindowSystem::capture_title(WindowHandle window) {
    auto c = connection();
    if (!c) return fail(c.error());
    if (!window_exists(window)) return fail("窗口已不存在");
    return read_title(**c, to_window(window)).value_or(std::string());
}

// Takes no lock itself: the caller must hold mutex_, and connection_ must be set. Every queued
// event is consumed and freed, including those of no interest here.
void X11WindowSystem::forget_destroyed() {
    // Only destruction of the windows redirected here is listened to; window ids
    // are reused, so a destroyed one must not count as redirected any more.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->get())) {
        // The top bit marks events sent by another client, so it is masked off: 0x91 becomes 0x11,
        // which is 17, the destroy notification.
        if ((event->response_type & 0x7F) == XCB_DESTROY_NOTIFY) {
            redirected_.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
        }
        std::free(event);
    }
}

// Returns true once the top-level window is redirected, false if Composite is absent or refuses.
// Only the first capture of a top-level window pays for the repaint request and the wait; later
// ones return at the lookup.
bool X11WindowSystem::ensure_redirected(Connection& c, xcb_window_t window) {
    xcb_connection_t* x = c.get();
    // The whole top-level window (the frame, under a window manager) is
    // redirected: windows over it then clip nothing of its off-screen picture.
    const xcb_window_t top = top_level_ancestor(c, window);
    {
        std::lock_guard lock(mutex_);
        if (!composite_checked_) {
            composite_ = has_composite(c);
            composite_checked_ = true;
        }
        if (!composite_) return false;
        // The round trip of finding the top-level window has brought in every
        // destruction that happened before it.
        forget_destroyed();
        if (redirected_.contains(top)) return true;
    }
    // Automatic redirection keeps the picture off-screen while the server still
    // shows the window as before. It lasts as long as this connection or the window.
    const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    // Destruction is subscribed to before redirecting, so that no entry in redirected_ can outlive
    // its window unnoticed. This request is unchecked; an error for it would arrive in the event
    // queue and be discarded there.
    xcb_change_window_attributes(x, top, XCB_CW_EVENT_MASK, mask);
    if (c.check(xcb_composite_redirect_window_checked(x, top, XCB_COMPOSITE_REDIRECT_AUTOMATIC)) != 0) return false;
    {
        // The lock was released for the server round trips and is taken again just for the
        // insertion.
        std::lock_guard lock(mutex_);
        redirected_.insert(top);
    }

    // The new off-screen picture starts from what the screen showed: the window
    // is asked to paint itself again, by a real exposure and, as a covered window
    // gets none, by a sent one.
    xcb_clear_area(x, 1, window, 0, 0, 0, 0);
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr));
    if (geometry) {
        // The event covers the whole window, as its position stays zero and its size is the
        // current one.
        xcb_expose_event_t expose{};
        expose.response_type = XCB_EXPOSE;
        expose.window = window;
        expose.width = geometry->width;
        expose.height = geometry->height;
        xcb_send_event(x, 0, window, XCB_EVENT_MASK_EXPOSURE, reinterpret_cast<const char*>(&expose));
    }
    // The sent exposure may still be in the output buffer; without the flush, the wait below could
    // pass before the window hears of it.
    xcb_flush(x);
    // Painting happens in the other process, which gives no signal when it is done, so it gets a
    // fixed 50 ms. mutex_ is not held meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

// A failed redirection does not fail the capture; capture_window is told through from_pixmap
// whether the off-screen picture is available.
Result<RgbaImage> X11WindowSystem::capture(WindowHandle handle) {
    auto c = connection();
    if (!c) return fail(c.error());
    Connection& conn = **c;
    const xcb_window_t window = to_window(handle);
    const bool from_pixmap = ensure_redirected(conn, window);
    return capture_window(conn, window, from_pixmap);
}

}  // namespace tavrik::platform::x11

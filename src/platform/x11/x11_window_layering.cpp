/*
 * Asks the window manager to keep a window on top and out of the taskbar and pager.
 * keep_window_above opens a connection of its own and has send_state deliver two _NET_WM_STATE
 * messages to the root window, where a window manager listens for them.
 */
#include "platform/window_layering.h"
#include "platform/x11/connection.h"

namespace tavrik::platform {

namespace {

constexpr std::uint32_t kNetWmStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;

xcb_void_cookie_t send_state(x11::Connection& x, xcb_window_t window, xcb_atom_t first, xcb_atom_t second) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = x.atom("_NET_WM_STATE");
    event.data.data32[0] = kNetWmStateAdd;
    event.data.data32[1] = first;
    event.data.data32[2] = second;
    event.data.data32[3] = kSourceApplication;
    return xcb_send_event_checked(x.get(), 0, x.root(),
                                  XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                  reinterpret_cast<const char*>(&event));
}

}  // namespace

Result<> keep_window_above(std::uint64_t native_window) {
    auto connection = x11::Connection::open();
    if (!connection) return fail(connection.error());
    x11::Connection& x = **connection;
    const auto window = static_cast<xcb_window_t>(native_window);
    const std::uint8_t above =
        x.check(send_state(x, window, x.atom("_NET_WM_STATE_ABOVE"), x.atom("_NET_WM_STATE_SKIP_TASKBAR")));
    // One message carries at most two states, so the third goes separately with the second slot
    // empty.
    const std::uint8_t pager = x.check(send_state(x, window, x.atom("_NET_WM_STATE_SKIP_PAGER"), XCB_ATOM_NONE));
    if (above != 0 || pager != 0) {
        return fail("X error " + std::to_string(above != 0 ? above : pager) + " while asking to keep the window above");
    }
    // Success means the server took both messages; the window manager may still ignore them.
    return {};
}

}  // namespace tavrik::platform

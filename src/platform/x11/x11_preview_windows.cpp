/*
 * Sets window-manager properties on preview windows through the UI toolkit's X connection, which
 * is borrowed and not closed here. State, input and Motif hints are read, merged and written back
 * whole, while the size hints are built from scratch. Preparing a window waits for the server's
 * verdict on each write; the move and size setters just send theirs. A final round trip gives the
 * caller a point at which earlier requests have been carried out. Atoms are looked up by name and
 * kept for later calls.
 */
#include "platform/x11/x11_preview_windows.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tavrik::platform::x11 {

namespace {

// WM_HINTS
constexpr std::uint32_t kInputHint = 1;
constexpr std::size_t kWmHintsLength = 9;
// WM_NORMAL_HINTS
constexpr std::uint32_t kUserPosition = 1;
constexpr std::uint32_t kProgramPosition = 4;
constexpr std::uint32_t kProgramSize = 8;
constexpr std::uint32_t kMinSize = 16;
constexpr std::uint32_t kMaxSize = 32;
constexpr std::uint32_t kAspect = 128;
constexpr std::uint32_t kWinGravity = 512;
constexpr std::uint32_t kNorthWestGravity = 1;
constexpr std::size_t kNormalHintsLength = 18;
// _MOTIF_WM_HINTS
constexpr std::uint32_t kMotifFunctions = 1;
constexpr std::uint32_t kFunctionResize = 2;
constexpr std::uint32_t kFunctionMove = 4;
constexpr std::uint32_t kFunctionMinimize = 8;
constexpr std::uint32_t kFunctionClose = 32;
constexpr std::size_t kMotifLength = 5;
constexpr int kAspectDenominator = 10000;

// XCB_WINDOW, XCB_ATOM and the like are error numbers of the core protocol here, not types. Codes
// of extensions fall to the default.
std::string error_text(std::uint8_t code) {
    switch (code) {
        case XCB_WINDOW:
            return "BadWindow";
        case XCB_ATOM:
            return "BadAtom";
        case XCB_VALUE:
            return "BadValue";
        case XCB_ALLOC:
            return "BadAlloc";
        case XCB_MATCH:
            return "BadMatch";
        default:
            return "X error " + std::to_string(code);
    }
}

}  // namespace

Result<std::unique_ptr<X11PreviewWindowSystem>> X11PreviewWindowSystem::create() {
    // The interface is null when the application runs on another platform, such as Wayland.
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (app == nullptr || app->connection() == nullptr) return fail("界面未运行在 X11 上");
    return std::unique_ptr<X11PreviewWindowSystem>(new X11PreviewWindowSystem(app->connection()));
}

// Costs a round trip the first time. A failed lookup is not stored, so the next call asks again.
xcb_atom_t X11PreviewWindowSystem::atom(std::string_view name) {
    const std::string key(name);
    if (auto it = atoms_.find(key); it != atoms_.end()) return it->second;
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::uint16_t(key.size()), key.data()), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    if (value != XCB_NONE) atoms_.emplace(key, value);
    return value;
}

// Asks for at most 64 items of 32 bits. A missing property, or one of another format, gives an
// empty list, which is then padded with zeros so that callers can write to fixed indexes.
std::vector<std::uint32_t> X11PreviewWindowSystem::values(xcb_window_t window, xcb_atom_t property,
                                                          std::size_t at_least) {
    std::vector<std::uint32_t> out;
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        out.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    if (out.size() < at_least) out.resize(at_least, 0);
    return out;
}

// Needs a request sent in its _checked form, and blocks until the server has dealt with it. The
// error is owned here, so the text is built before it is freed.
Result<> X11PreviewWindowSystem::checked(xcb_void_cookie_t cookie, const char* what) {
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    if (!error) return {};
    const std::string text = std::string(what) + ": " + error_text(error->error_code);
    std::free(error);
    return fail(text);
}

Result<> X11PreviewWindowSystem::prepare(WindowHandle handle) {
    const auto window = xcb_window_t(handle);
    // _NET_WM_STATE keeps what the toolkit put there.
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr);
    std::vector<xcb_atom_t> states;
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        states.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    // Adds just what is absent, so a repeated call makes no duplicates. Window managers read this
    // list when a window is mapped, so it has to be in place before the window is shown.
    for (const char* name : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const xcb_atom_t state = atom(name);
        if (std::find(states.begin(), states.end(), state) == states.end()) states.push_back(state);
    }
    if (auto set =
            checked(xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"),
                                                XCB_ATOM_ATOM, 32, std::uint32_t(states.size()), states.data()),
                    "_NET_WM_STATE");
        !set) {
        return set;
    }
    // Never given the input focus.
    auto hints = values(window, XCB_ATOM_WM_HINTS, kWmHintsLength);
    // The flag says that the input field counts; the field itself is 0, for no input. The other
    // hints keep the values read.
    hints[0] |= kInputHint;
    hints[1] = 0;
    return checked(xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS,
                                               XCB_ATOM_WM_HINTS, 32, std::uint32_t(hints.size()), hints.data()),
                   "WM_HINTS");
}

Result<> X11PreviewWindowSystem::set_movable(WindowHandle handle, bool movable) {
    const auto window = xcb_window_t(handle);
    const xcb_atom_t motif = atom("_MOTIF_WM_HINTS");
    auto hints = values(window, motif, kMotifLength);
    hints[0] |= kMotifFunctions;
    // Lists the functions allowed: 2 + 8 + 32 = 42 for a fixed window, 46 for a movable one. The
    // remaining fields stay as read.
    hints[1] = kFunctionResize | kFunctionMinimize | kFunctionClose | (movable ? kFunctionMove : 0);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, motif, motif, 32, std::uint32_t(hints.size()),
                        hints.data());
    xcb_flush(connection_);
    return {};
}

Result<> X11PreviewWindowSystem::set_size_hints(WindowHandle handle, const PreviewSizeHints& size) {
    const auto window = xcb_window_t(handle);
    // Written whole, without reading what the toolkit wrote: this follows every size the
    // toolkit sets (it rewrites the property each time), so it must not wait for the server.
    std::uint32_t hints[kNormalHintsLength] = {};
    // Each flag makes its fields count. Items 1 to 4, the old position and size fields, stay 0.
    hints[0] = kUserPosition | kProgramPosition | kProgramSize | kMinSize | kMaxSize | kAspect | kWinGravity;
    hints[5] = std::uint32_t(size.min_width);
    hints[6] = std::uint32_t(size.min_height);
    hints[7] = std::uint32_t(size.max_width);
    hints[8] = std::uint32_t(size.max_height);
    // The ratio as a fraction with a fixed denominator, the same at both ends.
    const auto numerator = std::uint32_t(double(size.aspect) * kAspectDenominator + 0.5);
    // A ratio of 16:9 becomes 17778 / 10000. Equal lower and upper limits hold the window to that
    // one shape.
    hints[11] = numerator;
    hints[12] = kAspectDenominator;
    hints[13] = numerator;
    hints[14] = kAspectDenominator;
    // Positions then refer to the top-left corner of the window together with its frame.
    hints[17] = kNorthWestGravity;
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, kNormalHintsLength, hints);
    xcb_flush(connection_);
    return {};
}

Result<> X11PreviewWindowSystem::sync(WindowHandle) {
    xcb_flush(connection_);
    // The focus itself is of no interest. The server handles a connection's requests in order, so
    // this reply shows that those sent before it have been processed; no reply means the
    // connection is lost.
    auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    if (!reply) return fail("X 显示服务器连接已断开");
    std::free(reply);
    return {};
}

}  // namespace tavrik::platform::x11

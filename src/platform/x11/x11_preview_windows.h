#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/preview_windows.h"

// Preview windows on X11, on the UI toolkit's own connection (the one that created
// them): _NET_WM_STATE above, skip-taskbar and skip-pager; WM_HINTS without input;
// WM_NORMAL_HINTS with the size limits and the ratio; the move function of
// _MOTIF_WM_HINTS; and a round trip on that connection.
namespace tavrik::platform::x11 {

class X11PreviewWindowSystem final : public PreviewWindowSystem {
public:
    // Fails where the toolkit does not run on X11.
    static Result<std::unique_ptr<X11PreviewWindowSystem>> create();

    Result<> prepare(WindowHandle window) override;
    Result<> set_movable(WindowHandle window, bool movable) override;
    Result<> set_size_hints(WindowHandle window, const PreviewSizeHints& hints) override;
    Result<> sync(WindowHandle window) override;

private:
    explicit X11PreviewWindowSystem(xcb_connection_t* connection) : connection_(connection) {}
    xcb_atom_t atom(std::string_view name);
    std::vector<std::uint32_t> values(xcb_window_t window, xcb_atom_t property, std::size_t at_least);
    Result<> checked(xcb_void_cookie_t cookie, const char* what);

    xcb_connection_t* connection_;
    std::unordered_map<std::string, xcb_atom_t> atoms_;
};

}  // namespace tavrik::platform::x11

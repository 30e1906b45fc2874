#pragma once

#include <xcb/xcb.h>

#include <cstdint>

#include "platform/window_system.h"
#include "platform/x11/connection.h"

// Reading a window's pixels into RGBA.
namespace tavrik::platform::x11 {

// The first value of WM_STATE while a window is minimised.
inline constexpr std::uint32_t kIconicState = 3;

// Whether the server offers Composite 0.2 or later (named window pixmaps).
bool has_composite(Connection& c);

// The child of the root that holds the window (the window itself when it is one;
// its window manager's frame otherwise).
xcb_window_t top_level_ancestor(Connection& c, xcb_window_t window);

// The window's current content. With `from_pixmap` the window's own off-screen
// picture is read (its top-level ancestor must be redirected), so windows covering it do not show.
Result<tools::clients::RgbaImage> capture_window(Connection& c, xcb_window_t window, bool from_pixmap);

// Converts X pixels of a 24- or 32-bit TrueColor visual (B, G, R, X in memory)
// into RGBA with opaque alpha.
void bgrx_to_rgba(const std::uint8_t* source, std::size_t pixels, std::uint8_t* target);

}  // namespace tavrik::platform::x11

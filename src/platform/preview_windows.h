#pragma once

#include <cstdint>
#include <memory>

#include "core/error.h"
#include "platform/window_system.h"

// What a preview window needs of the window system beyond what the UI toolkit sets: to
// stay above other windows, outside the taskbar and the pager, without ever taking the
// input focus; its size limits and ratio, also for resizes by the window manager; a move
// function that a locked preview withdraws; and a round trip on the connection that
// created it, after which other connections may use the window.
namespace tavrik::platform {

using tools::clients::WindowHandle;

// Sizes in physical pixels; the ratio as width divided by height.
struct PreviewSizeHints {
    int min_width = 0;
    int min_height = 0;
    int max_width = 0;
    int max_height = 0;
    float aspect = 16.0f / 9.0f;

    bool operator==(const PreviewSizeHints&) const = default;
};

class PreviewWindowSystem {
public:
    virtual ~PreviewWindowSystem() = default;

    // Before the window is first shown.
    virtual Result<> prepare(WindowHandle window) = 0;
    // Whether the window manager may move the window (its own Alt-drag included).
    virtual Result<> set_movable(WindowHandle window, bool movable) = 0;
    virtual Result<> set_size_hints(WindowHandle window, const PreviewSizeHints& hints) = 0;
    // Returns once the display server has handled every request made so far for the window.
    virtual Result<> sync(WindowHandle window) = 0;
};

}  // namespace tavrik::platform

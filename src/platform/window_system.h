#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

// What the client-window logic needs of the desktop's window system. The Linux
// layer (platform/x11) and the fake (platform/fake) implement it; the logic in
// tools/clients only ever sees this interface, so it stays free of any platform.
namespace tavrik::tools::clients {

// A native top-level window handle (an X window id on Linux).
using WindowHandle = std::uint64_t;

struct WindowSize {
    int width = 0;
    int height = 0;
};

// A picture of a window: 8 bits per channel, rows top to bottom, R, G, B, A per pixel.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Why a process's executable could not be named.
struct ProcessImageError {
    enum class Kind {
        CannotOpen,  // the process is gone or cannot be inspected
        CannotRead,  // the process exists but its executable path cannot be read
    };
    Kind kind = Kind::CannotOpen;
    std::string text;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // --- Window management ---------------------------------------------------
    // Every top-level window of the desktop, in the system's order.
    virtual Result<std::vector<WindowHandle>> top_level_windows() = 0;
    // Whether the handle still names a window.
    virtual bool window_exists(WindowHandle window) = 0;
    // Shown on the desktop or minimised; false for withdrawn (hidden) windows
    // and for windows that no longer exist.
    virtual bool is_visible(WindowHandle window) = 0;
    // Minimised (iconic).
    virtual bool is_minimized(WindowHandle window) = 0;
    // The window's title as valid UTF-8 (invalid bytes replaced by U+FFFD);
    // empty when it has none or cannot be read.
    virtual std::string window_title(WindowHandle window) = 0;
    // The id of the owning process; 0 when unknown.
    virtual std::uint32_t window_process_id(WindowHandle window) = 0;
    // The size of the window's client area.
    virtual Result<WindowSize> client_size(WindowHandle window) = 0;
    // The window that has the keyboard focus, as a top-level window.
    virtual std::optional<WindowHandle> foreground_window() = 0;
    // Restores a minimised window.
    virtual Result<> restore_window(WindowHandle window) = 0;
    // Asks for the window to become the foreground window; true when the
    // system accepted the switch.
    virtual bool activate_window(WindowHandle window) = 0;

    // --- Processes -------------------------------------------------------------
    // The path (or, where no path is known, the name) of the process's executable.
    virtual std::expected<std::string, ProcessImageError> process_image(std::uint32_t pid) = 0;

    // --- Window capture ----------------------------------------------------------
    // The windows the capture facility can capture, each with its native handle.
    virtual Result<std::vector<WindowHandle>> capture_windows() = 0;
    // The title of one of those windows as the capture facility reads it.
    virtual Result<std::string> capture_title(WindowHandle window) = 0;
    // The current content of one window, also when other windows cover it.
    virtual Result<RgbaImage> capture(WindowHandle window) = 0;
};

}  // namespace tavrik::tools::clients

#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <mutex>
#include <set>

#include "platform/window_system.h"
#include "platform/x11/connection.h"

// The desktop's windows on X11: top-level windows from the window manager's
// client list (the root's children where no window manager runs), titles,
// owning processes, minimised state and focus through EWMH and ICCCM
// properties, and captures through Composite. Safe to use from any thread.
namespace tavrik::platform::x11 {

using tools::clients::WindowHandle;

class X11WindowSystem final : public tools::clients::WindowSystem {
public:
    // Connects on first use to $DISPLAY, or to `display` when given.
    explicit X11WindowSystem(std::string display = {});
    ~X11WindowSystem() override;

    Result<std::vector<WindowHandle>> top_level_windows() override;
    bool window_exists(WindowHandle window) override;
    bool is_visible(WindowHandle window) override;
    bool is_minimized(WindowHandle window) override;
    std::string window_title(WindowHandle window) override;
    std::uint32_t window_process_id(WindowHandle window) override;
    Result<tools::clients::WindowSize> client_size(WindowHandle window) override;
    std::optional<WindowHandle> foreground_window() override;
    Result<> restore_window(WindowHandle window) override;
    bool activate_window(WindowHandle window) override;
    std::expected<std::string, tools::clients::ProcessImageError> process_image(std::uint32_t pid) override;
    Result<std::vector<WindowHandle>> capture_windows() override;
    Result<std::string> capture_title(WindowHandle window) override;
    Result<tools::clients::RgbaImage> capture(WindowHandle window) override;

    // How long activate_window waits for the window manager to confirm.
    void set_activation_timeout_ms(int ms) { activation_timeout_ms_ = ms; }

private:
    Result<Connection*> connection();
    // The window manager's check window when an EWMH window manager runs.
    std::optional<xcb_window_t> ewmh_manager(Connection& c);
    bool wm_supports(Connection& c, std::string_view atom_name);
    std::optional<std::string> read_title(Connection& c, xcb_window_t window);
    bool has_wm_state(Connection& c, xcb_window_t window);
    // Forgets the redirected windows that were destroyed (mutex_ held).
    void forget_destroyed();
    // Whether the window's top-level window is (now) redirected.
    bool ensure_redirected(Connection& c, xcb_window_t window);

    std::string display_;
    std::mutex mutex_;  // guards connection_, the Composite check and redirected_
    std::set<xcb_window_t> redirected_;  // top-level windows redirected on this connection
    std::unique_ptr<Connection> connection_;
    bool composite_checked_ = false;
    bool composite_ = false;
    int activation_timeout_ms_ = 1000;
};

}  // namespace tavrik::platform::x11

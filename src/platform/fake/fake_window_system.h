#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_system.h"

// An in-memory desktop for tests and the demo mode: windows with titles, owning
// processes, sizes and a flat colour, processes with executable paths, and
// switches that make single operations fail.
namespace tavrik::platform::fake {

using tools::clients::WindowHandle;

struct FakeWindow {
    WindowHandle handle = 0;
    std::string title;
    std::uint32_t pid = 0;
    bool visible = true;
    bool minimized = false;
    int width = 1280;
    int height = 720;
    std::uint32_t rgba = 0x336699FF;  // the colour every pixel has
    bool title_unreadable = false;    // the capture facility cannot read the title
    bool capture_fails = false;       // the capture facility cannot capture it
    bool refuses_focus = false;       // the system refuses the foreground switch
};

class FakeWindowSystem final : public tools::clients::WindowSystem {
public:
    // Adds or replaces a window (by handle); windows keep the order of first adding.
    void put_window(FakeWindow window);
    void remove_window(WindowHandle handle);
    std::optional<FakeWindow> window(WindowHandle handle) const;
    // A process and the path of its executable; nullopt: the process is gone.
    void put_process(std::uint32_t pid, std::string image_path);
    // The process exists but its path cannot be read.
    void put_unreadable_process(std::uint32_t pid);
    void set_enumeration_error(std::optional<std::string> text);
    void set_capture_list_error(std::optional<std::string> text);

    // What happened, for tests.
    std::vector<WindowHandle> restored() const;
    std::vector<WindowHandle> activated() const;
    int process_lookups() const;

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

private:
    const FakeWindow* find(WindowHandle handle) const;
    FakeWindow* find(WindowHandle handle);

    mutable std::mutex mutex_;
    std::vector<FakeWindow> windows_;
    std::map<std::uint32_t, std::optional<std::string>> processes_;  // nullopt: unreadable
    std::optional<std::string> enumeration_error_;
    std::optional<std::string> capture_list_error_;
    std::optional<WindowHandle> foreground_;
    std::vector<WindowHandle> restored_;
    std::vector<WindowHandle> activated_;
    int process_lookups_ = 0;
};

}  // namespace tavrik::platform::fake

/*
 * Keeps windows, processes and the foreground handle in memory and answers window-system queries
 * from them. Tests fill in the state and the failure switches; restoring and activating change
 * that same state and are logged, so that later queries see the effect. Each public method takes
 * the one mutex for its whole run and returns copies, which lets tests change the desktop while
 * other threads read it.
 */
#include "platform/fake/fake_window_system.h"

#include <algorithm>

namespace tavrik::platform::fake {

using tools::clients::ProcessImageError;
using tools::clients::RgbaImage;
using tools::clients::WindowSize;

void FakeWindowSystem::put_window(FakeWindow window) {
    std::lock_guard lock(mutex_);
    // Replacing in place keeps the window's position in the list, and with it the order that
    // top_level_windows() reports.
    if (FakeWindow* existing = find(window.handle)) {
        *existing = std::move(window);
    } else {
        windows_.push_back(std::move(window));
    }
}

void FakeWindowSystem::remove_window(WindowHandle handle) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const FakeWindow& w) { return w.handle == handle; });
    // The foreground must not name a window that is gone; it becomes empty, and no other window
    // takes its place.
    if (foreground_ == handle) foreground_.reset();
}

std::optional<FakeWindow> FakeWindowSystem::window(WindowHandle handle) const {
    std::lock_guard lock(mutex_);
    const FakeWindow* found = find(handle);
    return found ? std::optional(*found) : std::nullopt;
}

void FakeWindowSystem::put_process(std::uint32_t pid, std::string image_path) {
    std::lock_guard lock(mutex_);
    processes_[pid] = std::move(image_path);
}

void FakeWindowSystem::put_unreadable_process(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    // The entry exists but holds no path, which process_image() reports as CannotRead; a pid
    // without an entry gives CannotOpen.
    processes_[pid] = std::nullopt;
}

void FakeWindowSystem::set_enumeration_error(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    enumeration_error_ = std::move(text);
}

void FakeWindowSystem::set_capture_list_error(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    capture_list_error_ = std::move(text);
}

std::vector<WindowHandle> FakeWindowSystem::restored() const {
    std::lock_guard lock(mutex_);
    return restored_;
}

std::vector<WindowHandle> FakeWindowSystem::activated() const {
    std::lock_guard lock(mutex_);
    return activated_;
}

int FakeWindowSystem::process_lookups() const {
    std::lock_guard lock(mutex_);
    return process_lookups_;
}

// Call with the mutex held. The pointer leads into the vector, so it is valid only until a window
// is added or removed, and must not outlive the lock.
const FakeWindow* FakeWindowSystem::find(WindowHandle handle) const {
    auto it = std::ranges::find(windows_, handle, &FakeWindow::handle);
    return it == windows_.end() ? nullptr : &*it;
}

FakeWindow* FakeWindowSystem::find(WindowHandle handle) {
    auto it = std::ranges::find(windows_, handle, &FakeWindow::handle);
    return it == windows_.end() ? nullptr : &*it;
}

Result<std::vector<WindowHandle>> FakeWindowSystem::top_level_windows() {
    std::lock_guard lock(mutex_);
    if (enumeration_error_) return fail(*enumeration_error_);
    std::vector<WindowHandle> handles;
    for (const FakeWindow& w : windows_) handles.push_back(w.handle);
    return handles;
}

bool FakeWindowSystem::window_exists(WindowHandle window) {
    std::lock_guard lock(mutex_);
    return find(window) != nullptr;
}

bool FakeWindowSystem::is_visible(WindowHandle window) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(window);
    // A minimized window counts as visible even when its own flag is false, so callers tell the
    // two apart through is_minimized().
    return w != nullptr && (w->visible || w->minimized);
}

bool FakeWindowSystem::is_minimized(WindowHandle window) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(window);
    return w != nullptr && w->minimized;
}

std::string FakeWindowSystem::window_title(WindowHandle window) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(window);
    return w ? w->title : std::string();
}

std::uint32_t FakeWindowSystem::window_process_id(WindowHandle window) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(window);
    // 0 stands for "no such window", as well as for a window whose pid was left at its default.
    return w ? w->pid : 0;
}

Result<WindowSize> FakeWindowSystem::client_size(WindowHandle window) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(window);
    if (!w) return fail("窗口已不存在");
    return WindowSize{w->width, w->height};
}

std::optional<WindowHandle> FakeWindowSystem::foreground_window() {
    std::lock_guard lock(mutex_);
    return foreground_;
}

Result<> FakeWindowSystem::restore_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    FakeWindow* w = find(window);
    if (!w) return fail("窗口已不存在");
    // Logged for any existing window, also one that was not minimized. The foreground stays as it
    // was; only activate_window() moves it.
    restored_.push_back(window);
    w->minimized = false;
    w->visible = true;
    return {};
}

bool FakeWindowSystem::activate_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    FakeWindow* w = find(window);
    // A refused switch leaves both the log and the foreground untouched. A minimized window can be
    // activated, and stays minimized.
    if (!w || w->refuses_focus) return false;
    activated_.push_back(window);
    foreground_ = window;
    return true;
}

std::expected<std::string, ProcessImageError> FakeWindowSystem::process_image(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    // Counts failed lookups as well, so a test can tell whether a caller caches its answers.
    ++process_lookups_;
    auto it = processes_.find(pid);
    if (it == processes_.end()) {
        return std::unexpected(ProcessImageError{ProcessImageError::Kind::CannotOpen, "No such process"});
    }
    if (!it->second) {
        return std::unexpected(ProcessImageError{ProcessImageError::Kind::CannotRead, "Permission denied"});
    }
    return *it->second;
}

Result<std::vector<WindowHandle>> FakeWindowSystem::capture_windows() {
    {
        // The inner block ends the lock before top_level_windows() takes the same mutex;
        // std::mutex is not recursive, so holding it across the call would be undefined behaviour.
        // An enumeration error therefore fails this list too, after the capture list's own error.
        std::lock_guard lock(mutex_);
        if (capture_list_error_) return fail(*capture_list_error_);
    }
    return top_level_windows();
}

Result<std::string> FakeWindowSystem::capture_title(WindowHandle window) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(window);
    if (!w) return fail("窗口已不存在");
    if (w->title_unreadable) return fail("无法读取窗口标题");
    return w->title;
}

Result<RgbaImage> FakeWindowSystem::capture(WindowHandle window) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(window);
    if (!w) return fail("窗口已不存在");
    if (w->capture_fails) return fail("无法读取窗口画面");
    // Keeps zero and negative sizes from the unsigned casts below, where -1 would become
    // 4294967295.
    if (w->width <= 0 || w->height <= 0) return fail("窗口尺寸为零");
    RgbaImage image{std::uint32_t(w->width), std::uint32_t(w->height), {}};
    // Four bytes per pixel, with the product taken in size_t: the default 1280 x 720 gives 3686400
    // bytes.
    image.pixels.resize(std::size_t(w->width) * std::size_t(w->height) * 4);
    // The colour is split from the highest byte down, whatever the machine's byte order:
    // 0x336699FF becomes 33, 66, 99, FF, in the order R, G, B, A.
    const std::uint8_t rgba[4] = {std::uint8_t(w->rgba >> 24), std::uint8_t(w->rgba >> 16),
                                  std::uint8_t(w->rgba >> 8), std::uint8_t(w->rgba)};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) std::copy_n(rgba, 4, &image.pixels[i]);
    return image;
}

}  // namespace tavrik::platform::fake

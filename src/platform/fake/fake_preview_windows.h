/*
 * Each call on a window handle writes into a record made on first use and reports success, so
 * calls may come in any order, and a test reads a copy of the record afterwards. The map has no
 * lock, so calls must not overlap across threads.
 */
#pragma once

#include <map>
#include <optional>

#include "platform/preview_windows.h"

// Preview windows without a display: remembers what was asked for each window.
namespace tavrik::platform::fake {

class FakePreviewWindowSystem final : public PreviewWindowSystem {
public:
    struct Window {
        bool prepared = false;
        // Empty until set_movable is called, which keeps "never asked" apart from "asked for
        // false".
        std::optional<bool> movable;
        std::optional<PreviewSizeHints> hints;
        int syncs = 0;
    };

    Result<> prepare(WindowHandle window) override {
        windows_[window].prepared = true;
        return {};
    }
    Result<> set_movable(WindowHandle window, bool movable) override {
        windows_[window].movable = movable;
        return {};
    }
    Result<> set_size_hints(WindowHandle window, const PreviewSizeHints& hints) override {
        windows_[window].hints = hints;
        return {};
    }
    Result<> sync(WindowHandle window) override {
        ++windows_[window].syncs;
        return {};
    }

    // Looks up with find, so that asking about an unknown handle adds no record.
    Window window(WindowHandle handle) const {
        auto it = windows_.find(handle);
        return it == windows_.end() ? Window{} : it->second;
    }

private:
    std::map<WindowHandle, Window> windows_;
};

}  // namespace tavrik::platform::fake

#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/fake/fake_window_system.h"
#include "platform/thumbnails.h"

// Thumbnails without a display, for tests and the demo mode: a thumbnail
// remembers its properties, and its source's state comes from a fake desktop.
namespace tavrik::platform::fake {

class FakeThumbnailHost final : public ThumbnailHost {
public:
    explicit FakeThumbnailHost(std::shared_ptr<FakeWindowSystem> desktop) : desktop_(std::move(desktop)) {}

    Result<ThumbnailId> register_thumbnail(WindowHandle destination, WindowHandle source) override;
    Result<> update_thumbnail(ThumbnailId id, const ThumbnailProperties& properties) override;
    void unregister_thumbnail(ThumbnailId id) override;
    ThumbnailState state(ThumbnailId id) override;
    std::uint64_t frames_drawn(ThumbnailId id) override;
    Result<> set_overlay(ThumbnailId id, const ThumbnailOverlay& overlay) override;

    // The next update of any thumbnail fails with this text.
    void fail_next_update(std::string text) { next_update_error_ = std::move(text); }
    std::optional<ThumbnailProperties> properties(ThumbnailId id) const;
    std::optional<WindowHandle> source(ThumbnailId id) const;
    std::size_t count() const { return thumbnails_.size(); }
    ThumbnailOverlay overlay(ThumbnailId id) const;
    // How many overlays were handed over for the thumbnail.
    int overlay_uploads(ThumbnailId id) const;
    std::optional<ThumbnailId> thumbnail_of(WindowHandle destination) const;

private:
    struct Thumbnail {
        WindowHandle destination = 0;
        WindowHandle source = 0;
        std::optional<ThumbnailProperties> properties;
        std::uint64_t frames = 0;
        ThumbnailOverlay overlay;
        int overlay_uploads = 0;
    };
    std::shared_ptr<FakeWindowSystem> desktop_;
    std::map<ThumbnailId, Thumbnail> thumbnails_;
    ThumbnailId next_id_ = 1;
    std::optional<std::string> next_update_error_;
};

}  // namespace tavrik::platform::fake

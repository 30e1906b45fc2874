#pragma once

#include <QImage>

#include <cstdint>
#include <memory>

#include "core/error.h"
#include "platform/window_system.h"

// Live thumbnails: the picture of a source window (a game client) drawn, scaled,
// into a rectangle of a destination window of ours and kept current by the
// window system, without this process copying frames.
namespace tavrik::platform {

using tools::clients::WindowHandle;

using ThumbnailId = std::uint64_t;

// A rectangle in the destination window's physical pixels.
struct ThumbnailRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const ThumbnailRect&) const = default;
};

struct ThumbnailProperties {
    ThumbnailRect destination;
    bool visible = true;

    bool operator==(const ThumbnailProperties&) const = default;
};

// Drawn over the picture: a premultiplied ARGB image from the destination's top-left
// corner (transparent pixels let the picture show through), then an opaque frame of
// `frame_width` pixels along the destination rectangle's edges.
struct ThumbnailOverlay {
    QImage image;
    int frame_width = 0;
    std::uint32_t frame_rgb = 0;  // 0xRRGGBB

    bool empty() const { return image.isNull() && frame_width <= 0; }
};

enum class ThumbnailState {
    Showing,      // drawn and kept current
    Hidden,       // visible is false, or the destination rectangle is empty
    Unavailable,  // the source is minimised, unmapped or gone: nothing is drawn
};

class ThumbnailHost {
public:
    virtual ~ThumbnailHost() = default;

    // Starts a thumbnail of `source` inside `destination`, hidden until its
    // properties are first updated.
    virtual Result<ThumbnailId> register_thumbnail(WindowHandle destination, WindowHandle source) = 0;
    virtual Result<> update_thumbnail(ThumbnailId id, const ThumbnailProperties& properties) = 0;
    // Stops and releases the thumbnail; an unknown id does nothing.
    virtual void unregister_thumbnail(ThumbnailId id) = 0;
    virtual ThumbnailState state(ThumbnailId id) = 0;
    // How many times the thumbnail has been drawn (for tests and measurements).
    virtual std::uint64_t frames_drawn(ThumbnailId id) = 0;
    // What is laid over the thumbnail after every repaint; handed to the window system
    // once, here. An empty overlay (null image, no frame) removes it.
    virtual Result<> set_overlay(ThumbnailId id, const ThumbnailOverlay& overlay) = 0;
};

}  // namespace tavrik::platform

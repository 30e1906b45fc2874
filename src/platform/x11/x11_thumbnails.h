#pragma once

#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <map>
#include <memory>

#include "platform/thumbnails.h"
#include "platform/x11/connection.h"

// Live thumbnails on X11. Each thumbnail is a child window of ours inside the
// destination window; the X server draws the source into it: the source's
// top-level window is redirected off-screen (Composite), scaled with XRender,
// and repainted whenever XDamage reports that the source drew. This process
// copies no frame. Without Composite, the source is read and drawn every 100 ms
// instead. Lives on the UI thread.
namespace tavrik::platform::x11 {

class X11ThumbnailHost final : public ThumbnailHost {
public:
    struct Options {
        bool force_polling = false;  // use the periodic fallback even where Composite exists
        int polling_interval_ms = 100;
    };
    static Result<std::unique_ptr<X11ThumbnailHost>> create(Options options);
    ~X11ThumbnailHost() override;

    Result<ThumbnailId> register_thumbnail(WindowHandle destination, WindowHandle source) override;
    Result<> update_thumbnail(ThumbnailId id, const ThumbnailProperties& properties) override;
    void unregister_thumbnail(ThumbnailId id) override;
    ThumbnailState state(ThumbnailId id) override;
    std::uint64_t frames_drawn(ThumbnailId id) override;
    Result<> set_overlay(ThumbnailId id, const ThumbnailOverlay& overlay) override;

    bool live() const { return !polling_; }
    // Handles what the X server has sent (also run by the event loop).
    void process_events();

private:
    struct Thumbnail {
        xcb_window_t destination = XCB_NONE;
        xcb_window_t source = XCB_NONE;
        xcb_window_t source_top = XCB_NONE;  // the redirected top-level window
        xcb_window_t child = XCB_NONE;       // ours, inside the destination
        xcb_render_picture_t source_picture = XCB_NONE;
        xcb_render_picture_t child_picture = XCB_NONE;
        xcb_damage_damage_t damage = XCB_NONE;
        ThumbnailProperties properties;
        bool properties_set = false;
        bool available = false;
        bool gone = false;
        bool child_mapped = false;
        int source_width = 0;
        int source_height = 0;
        std::uint64_t frames = 0;
        // The overlay: on the server as a 32-bit pixmap with its picture, and here for
        // the polling fallback.
        ThumbnailOverlay overlay;
        xcb_pixmap_t overlay_pixmap = XCB_NONE;
        xcb_render_picture_t overlay_picture = XCB_NONE;
    };

    X11ThumbnailHost(std::unique_ptr<Connection> connection, Options options, bool composite);
    void handle(const xcb_generic_event_t* event);
    void refresh_availability(Thumbnail& t);
    void apply(Thumbnail& t);
    void paint(Thumbnail& t);
    void paint_by_reading(Thumbnail& t);
    void redirect(Thumbnail& t);
    void release_redirect(xcb_window_t top);
    void release_overlay(Thumbnail& t);
    xcb_render_pictformat_t format_of(xcb_window_t window);

    std::unique_ptr<Connection> connection_;
    Options options_;
    bool polling_ = false;
    std::uint8_t damage_event_ = 0;
    Reply<xcb_render_query_pict_formats_reply_t> formats_;
    std::map<ThumbnailId, Thumbnail> thumbnails_;
    std::map<xcb_window_t, int> redirects_;  // top-level window -> thumbnails using it
    ThumbnailId next_id_ = 1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> poll_timer_;
    bool in_events_ = false;
};

}  // namespace tavrik::platform::x11

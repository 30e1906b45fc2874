/*
 * Shows live, scaled copies of other windows inside destination windows, each through a child
 * window of its own. With Composite, Damage, Render and XFixes present, the server scales the
 * redirected source and damage events trigger repaints; otherwise a timer captures the source and
 * draws it on the client side. X events update what is known of each source: its size, its frame,
 * and whether it can be seen. Availability and the caller's properties meet in one step that maps
 * or unmaps the child and paints it. Redirects are counted per top-level window, since several
 * thumbnails may share one.
 */
#include "platform/x11/x11_thumbnails.h"

#include <xcb/composite.h>
#include <xcb/xcb_renderutil.h>
#include <xcb/xfixes.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "platform/x11/capture.h"

namespace tavrik::platform::x11 {

namespace {

// RENDER takes 16.16 fixed point, so 1.5 becomes 98304. Adding a half before the cast rounds to
// nearest for the non-negative values used here.
xcb_render_fixed_t to_fixed(double value) { return xcb_render_fixed_t(value * 65536.0 + 0.5); }

}  // namespace

Result<std::unique_ptr<X11ThumbnailHost>> X11ThumbnailHost::create(Options options) {
    auto connection = Connection::open();
    if (!connection) return fail(connection.error());
    xcb_connection_t* x = (*connection)->get();

    // The server-side path needs all four extensions; one missing is enough to choose polling.
    // Options can also force polling.
    bool composite = !options.force_polling && has_composite(**connection);
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(x, &xcb_damage_id);
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(x, &xcb_render_id);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(x, &xcb_xfixes_id);
    if (!damage || !damage->present || !render || !render->present || !xfixes || !xfixes->present) composite = false;
    std::unique_ptr<X11ThumbnailHost> host(new X11ThumbnailHost(std::move(*connection), options, composite));
    if (composite) {
        // XFixes and Damage expect a client to announce its version before other requests. The
        // answers are not used, just freed.
        std::free(xcb_xfixes_query_version_reply(x, xcb_xfixes_query_version(x, 5, 0), nullptr));
        std::free(xcb_damage_query_version_reply(x, xcb_damage_query_version(x, 1, 1), nullptr));
        // The server assigns extension event numbers when it runs, so process_events adds this
        // base to XCB_DAMAGE_NOTIFY.
        host->damage_event_ = damage->first_event;
        host->formats_.reset(xcb_render_query_pict_formats_reply(x, xcb_render_query_pict_formats(x), nullptr));
        if (!host->formats_) host->polling_ = true;
    }
    return host;
}

X11ThumbnailHost::X11ThumbnailHost(std::unique_ptr<Connection> connection, Options options, bool composite)
    : connection_(std::move(connection)), options_(options), polling_(!composite) {
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_->get()), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { process_events(); });
    // Polling has no damage events to say when a source changed, so each tick repaints the whole
    // set. Thumbnails whose child is not mapped return early from paint.
    if (polling_) {
        poll_timer_ = std::make_unique<QTimer>();
        poll_timer_->setInterval(options_.polling_interval_ms);
        QObject::connect(poll_timer_.get(), &QTimer::timeout, poll_timer_.get(), [this] {
            for (auto& [id, t] : thumbnails_) paint(t);
            xcb_flush(connection_->get());
        });
        poll_timer_->start();
    }
}

X11ThumbnailHost::~X11ThumbnailHost() {
    // The notifier and the timer go before the thumbnails, because both of their callbacks walk
    // that container.
    notifier_.reset();
    poll_timer_.reset();
    while (!thumbnails_.empty()) unregister_thumbnail(thumbnails_.begin()->first);
    xcb_flush(connection_->get());
}

// Looks up the RENDER format that belongs to the window's visual. XCB_NONE covers a window that is
// gone, a missing format list and a visual RENDER does not know; the caller treats them alike.
xcb_render_pictformat_t X11ThumbnailHost::format_of(xcb_window_t window) {
    xcb_connection_t* x = connection_->get();
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr));
    if (!attributes || !formats_) return XCB_NONE;
    const xcb_render_pictvisual_t* visual = xcb_render_util_find_visual_format(formats_.get(), attributes->visual);
    return visual ? visual->format : XCB_NONE;
}

// Counts users per top-level window and sends the request on the step from 0 to 1. Two thumbnails
// of one window raise the count to 2 but redirect once. It overwrites source_top, so a caller
// changing frames must save the old value first.
void X11ThumbnailHost::redirect(Thumbnail& t) {
    xcb_connection_t* x = connection_->get();
    t.source_top = top_level_ancestor(*connection_, t.source);
    if (redirects_[t.source_top]++ == 0) {
        xcb_composite_redirect_window(x, t.source_top, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
}

// Undoes one redirect call; the last user's release takes the count to 0, ends the redirect and
// drops the entry. An unknown window is ignored.
void X11ThumbnailHost::release_redirect(xcb_window_t top) {
    auto it = redirects_.find(top);
    if (it == redirects_.end()) return;
    if (--it->second == 0) {
        xcb_composite_unredirect_window(connection_->get(), top, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        redirects_.erase(it);
    }
}

// Builds the server objects for one thumbnail and stores it under a new id. Nothing shows yet,
// because the caller has set no properties; update_thumbnail places the child and makes it
// visible.
Result<ThumbnailId> X11ThumbnailHost::register_thumbnail(WindowHandle destination, WindowHandle source) {
    xcb_connection_t* x = connection_->get();
    if (connection_->broken()) return fail("X 显示服务器连接已断开");
    Thumbnail t;
    t.destination = xcb_window_t(destination);
    t.source = xcb_window_t(source);

    // Also serves as the test that the source exists. The size is kept and later corrected by
    // configure events, so painting needs no further query for it.
    Reply<xcb_get_geometry_reply_t> source_geometry(xcb_get_geometry_reply(x, xcb_get_geometry(x, t.source), nullptr));
    if (!source_geometry) return fail("游戏窗口已不存在");
    t.source_width = source_geometry->width;
    t.source_height = source_geometry->height;
    Reply<xcb_get_geometry_reply_t> destination_geometry(
        xcb_get_geometry_reply(x, xcb_get_geometry(x, t.destination), nullptr));
    if (!destination_geometry) return fail("预览窗口已不存在");

    // Our window inside the destination: no background, so nothing is cleared
    // between paints, and no input, so clicks reach the destination. What is drawn
    // while the destination is not yet on screen (the window manager maps it later)
    // is lost, so every exposure repaints it.
    t.child = xcb_generate_id(x);
    // The values follow the order of the mask bits, background before events. The child starts at
    // 1 x 1 because X refuses a window of zero width or height.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
    // Checked, unlike most requests here, because a destination that vanished since the query
    // above must end the registration now.
    if (connection_->check(xcb_create_window_checked(x, XCB_COPY_FROM_PARENT, t.child, t.destination, 0, 0, 1, 1, 0,
                                                     XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                                     XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values)) != 0) {
        return fail("无法创建游戏预览窗口");
    }

    // Map, unmap, size and state changes of the source and of its frame.
    const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
    // An event mask belongs to this connection and window, not to a thumbnail. Several thumbnails
    // of one source therefore share it, and a second selection replaces the first.
    xcb_change_window_attributes(x, t.source, XCB_CW_EVENT_MASK, mask);

    if (!polling_) {
        redirect(t);
        // Without a separate frame, this selection would replace the mask just set on the source
        // and lose its property events.
        if (t.source_top != t.source) {
            const std::uint32_t top_mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
            xcb_change_window_attributes(x, t.source_top, XCB_CW_EVENT_MASK, top_mask);
        }
        const xcb_render_pictformat_t source_format = format_of(t.source);
        const xcb_render_pictformat_t child_format = format_of(t.child);
        // The thumbnail is not stored yet, so unregister_thumbnail cannot clean up. The redirect
        // and the child are given back by hand; pictures and damage do not exist at this point.
        if (source_format == XCB_NONE || child_format == XCB_NONE) {
            release_redirect(t.source_top);
            xcb_destroy_window(x, t.child);
            return fail("不支持的窗口像素格式");
        }
        // The source picture reads the redirected off-screen copy, windows over it included.
        t.source_picture = xcb_generate_id(x);
        const std::uint32_t include_inferiors[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
        xcb_render_create_picture(x, t.source_picture, t.source, source_format, XCB_RENDER_CP_SUBWINDOW_MODE,
                                  include_inferiors);
        const char filter[] = "bilinear";
        xcb_render_set_picture_filter(x, t.source_picture, sizeof(filter) - 1, filter, 0, nullptr);
        t.child_picture = xcb_generate_id(x);
        xcb_render_create_picture(x, t.child_picture, t.child, child_format, 0, nullptr);
        t.damage = xcb_generate_id(x);
        // This level reports once when the damaged area stops being empty, then stays silent until
        // the damage is subtracted. process_events must do that, or the picture would freeze after
        // one change.
        xcb_damage_create(x, t.damage, t.source, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }

    const ThumbnailId id = next_id_++;
    auto& stored = thumbnails_.emplace(id, t).first->second;
    refresh_availability(stored);
    xcb_flush(x);
    // Waiting for the replies above can pull events off the socket into the library's queue. The
    // notifier would not fire for those, so they are handled now.
    process_events();
    return id;
}

Result<> X11ThumbnailHost::update_thumbnail(ThumbnailId id, const ThumbnailProperties& properties) {
    auto it = thumbnails_.find(id);
    if (it == thumbnails_.end()) return fail("游戏预览不存在");
    Thumbnail& t = it->second;
    if (connection_->broken()) return fail("X 显示服务器连接已断开");
    // Compared before the old properties are overwritten. A first update always counts as a
    // resize, since the child still has its starting size.
    const bool resized = !t.properties_set || t.properties.destination != properties.destination;
    t.properties = properties;
    t.properties_set = true;
    // An empty destination is not sent, as X would reject it. apply hides the child in that case.
    if (resized && properties.destination.width > 0 && properties.destination.height > 0) {
        const std::uint32_t geometry[] = {
            std::uint32_t(properties.destination.x), std::uint32_t(properties.destination.y),
            std::uint32_t(properties.destination.width), std::uint32_t(properties.destination.height)};
        xcb_configure_window(
            connection_->get(), t.child,
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, geometry);
    }
    // Paints even if nothing moved, as long as the thumbnail is to be shown.
    apply(t);
    xcb_flush(connection_->get());
    process_events();
    return {};
}

// May be called with nothing allocated: each handle is tested and then reset, so a second call
// does no harm. The overlay is cleared as a whole, frame included.
void X11ThumbnailHost::release_overlay(Thumbnail& t) {
    xcb_connection_t* x = connection_->get();
    if (t.overlay_picture != XCB_NONE) xcb_render_free_picture(x, t.overlay_picture);
    if (t.overlay_pixmap != XCB_NONE) xcb_free_pixmap(x, t.overlay_pixmap);
    t.overlay_picture = XCB_NONE;
    t.overlay_pixmap = XCB_NONE;
    t.overlay = {};
}

Result<> X11ThumbnailHost::set_overlay(ThumbnailId id, const ThumbnailOverlay& overlay) {
    auto it = thumbnails_.find(id);
    if (it == thumbnails_.end()) return fail("游戏预览不存在");
    Thumbnail& t = it->second;
    if (connection_->broken()) return fail("X 显示服务器连接已断开");
    xcb_connection_t* x = connection_->get();
    // An image of the same size reuses the pixmap and picture and just replaces the pixels. A null
    // or differently sized image frees them first, so a pixmap that exists below has the right
    // dimensions.
    const bool same_size = !t.overlay.image.isNull() && t.overlay.image.size() == overlay.image.size();
    if (!same_size) release_overlay(t);
    t.overlay = overlay;
    if (!t.overlay.image.isNull()) {
        // Both painting paths use this format. The upload below relies on its four bytes per pixel
        // and premultiplied alpha.
        t.overlay.image = t.overlay.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (!polling_ && !t.overlay.image.isNull()) {
        // Upload once into a 32-bit pixmap; every repaint then only composites it.
        const xcb_render_pictforminfo_t* argb =
            formats_ ? xcb_render_util_find_standard_format(formats_.get(), XCB_PICT_STANDARD_ARGB_32) : nullptr;
        if (argb == nullptr) return fail("不支持的窗口像素格式");
        const QImage& image = t.overlay.image;
        const int width = image.width();
        const int height = image.height();
        if (t.overlay_pixmap == XCB_NONE) {
            // Not waited for: a preview being resized makes a new one at every step. The
            // server has 32-bit pixmaps wherever it has the ARGB format found above.
            t.overlay_pixmap = xcb_generate_id(x);
            xcb_create_pixmap(x, 32, t.overlay_pixmap, connection_->root(), std::uint16_t(width),
                              std::uint16_t(height));
            t.overlay_picture = xcb_generate_id(x);
            xcb_render_create_picture(x, t.overlay_picture, t.overlay_pixmap, argb->id, 0, nullptr);
        }
        // Needed for the upload alone and freed after it, so it is not kept with the thumbnail.
        xcb_gcontext_t gc = xcb_generate_id(x);
        xcb_create_gc(x, gc, t.overlay_pixmap, 0, nullptr);
        // Bands of rows keep each request well below the server's request size limit.
        const int stride = width * 4;
        // An image 400 pixels wide has a stride of 1600 bytes, so a band is 131072 / 1600 = 81
        // rows; a height of 200 goes out as 81, 81 and 38. A row wider than the limit still gives
        // a band of one, which keeps the loop moving.
        const int band = std::max(1, (128 * 1024) / std::max(stride, 1));
        for (int y = 0; y < height; y += band) {
            const int rows = std::min(band, height - y);
            // Premultiplied ARGB32 is B, G, R, A in memory: the layout of a 32-bit X visual.
            xcb_put_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, t.overlay_pixmap, gc, std::uint16_t(width), std::uint16_t(rows),
                          0, std::int16_t(y), 0, 32, std::uint32_t(stride * rows), image.constScanLine(y));
        }
        xcb_free_gc(x, gc);
    }
    // Repaints at once, so a new label or frame does not wait for the source to change.
    apply(t);
    xcb_flush(x);
    return {};
}

// Unknown ids are ignored. Handles that were never created, as when polling, are XCB_NONE and are
// skipped.
void X11ThumbnailHost::unregister_thumbnail(ThumbnailId id) {
    auto it = thumbnails_.find(id);
    if (it == thumbnails_.end()) return;
    Thumbnail& t = it->second;
    xcb_connection_t* x = connection_->get();
    release_overlay(t);
    if (t.damage != XCB_NONE) xcb_damage_destroy(x, t.damage);
    if (t.source_picture != XCB_NONE) xcb_render_free_picture(x, t.source_picture);
    if (t.child_picture != XCB_NONE) xcb_render_free_picture(x, t.child_picture);
    xcb_destroy_window(x, t.child);
    // Copied out because t ends with the erase, while the check for other users has to run after
    // it.
    const xcb_window_t source = t.source;
    const xcb_window_t top = t.source_top;
    if (top != XCB_NONE) release_redirect(top);
    thumbnails_.erase(it);
    // Stop listening to the source when no other thumbnail shows it.
    const bool still_used =
        std::ranges::any_of(thumbnails_, [&](const auto& entry) { return entry.second.source == source; });
    if (!still_used) {
        const std::uint32_t none[] = {0};
        xcb_change_window_attributes(x, source, XCB_CW_EVENT_MASK, none);
        if (top != XCB_NONE && top != source) xcb_change_window_attributes(x, top, XCB_CW_EVENT_MASK, none);
    }
    xcb_flush(x);
}

// Handles pending events first, so the answer reflects what the server has sent so far. An
// unavailable source outranks hidden properties, and an unknown id reads as unavailable.
ThumbnailState X11ThumbnailHost::state(ThumbnailId id) {
    process_events();
    auto it = thumbnails_.find(id);
    if (it == thumbnails_.end() || !it->second.available) return ThumbnailState::Unavailable;
    const Thumbnail& t = it->second;
    if (!t.properties_set || !t.properties.visible || t.properties.destination.width <= 0 ||
        t.properties.destination.height <= 0) {
        return ThumbnailState::Hidden;
    }
    return ThumbnailState::Showing;
}

// Counts completed paints on either path, including repaints for exposure or a new overlay, so it
// is not the source's own frame count.
std::uint64_t X11ThumbnailHost::frames_drawn(ThumbnailId id) {
    auto it = thumbnails_.find(id);
    return it == thumbnails_.end() ? 0 : it->second.frames;
}

// Asks the server instead of trusting the event that led here. Viewable means that the source and
// its ancestors are mapped, so a hidden frame counts too; WM_STATE adds the minimized case. Once
// gone is set it stays set, because the server may give the same window id to something else.
void X11ThumbnailHost::refresh_availability(Thumbnail& t) {
    xcb_connection_t* x = connection_->get();
    bool available = false;
    if (!t.gone) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, t.source), nullptr));
        if (!attributes) {
            t.gone = true;
        } else {
            const auto state = connection_->property_values(t.source, connection_->atom("WM_STATE"));
            const bool iconic = !state.empty() && state[0] == kIconicState;
            available = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !iconic;
        }
    }
    t.available = available;
    apply(t);
}

// Shows or hides our window to match the properties and the source, and paints.
void X11ThumbnailHost::apply(Thumbnail& t) {
    const bool show = t.available && t.properties_set && t.properties.visible && t.properties.destination.width > 0 &&
                      t.properties.destination.height > 0;
    xcb_connection_t* x = connection_->get();
    // child_mapped mirrors what was last requested, so map and unmap are sent on a change and not
    // at every call.
    if (show && !t.child_mapped) {
        xcb_map_window(x, t.child);
        t.child_mapped = true;
    } else if (!show && t.child_mapped) {
        xcb_unmap_window(x, t.child);
        t.child_mapped = false;
    }
    // Has to follow the mapping: paint does nothing for an unmapped child.
    if (show) paint(t);
}

void X11ThumbnailHost::paint(Thumbnail& t) {
    // A mapped child implies a destination with positive width and height, since apply unmaps it
    // otherwise. The divisions below depend on that.
    if (!t.child_mapped || t.source_width <= 0 || t.source_height <= 0) return;
    if (polling_) {
        paint_by_reading(t);
        return;
    }
    // A source of 1920 x 1080 shown at 480 x 270 gives 4.0 on both axes: pixel 10 of the child
    // samples near pixel 40 of the source. The two ratios are separate, so a destination of
    // another shape stretches the picture.
    const int width = t.properties.destination.width;
    const int height = t.properties.destination.height;
    // The transform maps our pixels to the source's.
    const xcb_render_transform_t transform = {
        to_fixed(double(t.source_width) / width),
        0,
        0,
        0,
        to_fixed(double(t.source_height) / height),
        0,
        0,
        0,
        to_fixed(1.0),
    };
    xcb_connection_t* x = connection_->get();
    xcb_render_set_picture_transform(x, t.source_picture, transform);
    // SRC replaces what was there, so the previous overlay and frame vanish without a clear.
    xcb_render_composite(x, XCB_RENDER_PICT_OP_SRC, t.source_picture, XCB_NONE, t.child_picture, 0, 0, 0, 0, 0, 0,
                         std::uint16_t(width), std::uint16_t(height));
    // Drawn unscaled from the top-left corner and cut to the smaller of the child and the image.
    // OVER blends by the image's premultiplied alpha.
    if (t.overlay_picture != XCB_NONE) {
        xcb_render_composite(x, XCB_RENDER_PICT_OP_OVER, t.overlay_picture, XCB_NONE, t.child_picture, 0, 0, 0, 0, 0, 0,
                             std::uint16_t(std::min(width, t.overlay.image.width())),
                             std::uint16_t(std::min(height, t.overlay.image.height())));
    }
    if (t.overlay.frame_width > 0) {
        // Limits the frame to the child, so height - z and width - z cannot go negative. With a
        // frame of 3 on 300 x 200, the lower strip starts at row 197 and the right one at column
        // 297.
        const int z = std::min({t.overlay.frame_width, width, height});
        const xcb_rectangle_t edges[] = {
            {0, 0, std::uint16_t(width), std::uint16_t(z)},
            {0, std::int16_t(height - z), std::uint16_t(width), std::uint16_t(z)},
            {0, 0, std::uint16_t(z), std::uint16_t(height)},
            {std::int16_t(width - z), 0, std::uint16_t(z), std::uint16_t(height)},
        };
        const std::uint32_t rgb = t.overlay.frame_rgb;
        // RENDER colours have 16 bits per channel. Multiplying by 257 repeats the byte, so 0x80
        // becomes 0x8080 and 0xFF becomes the full 0xFFFF.
        const xcb_render_color_t colour = {std::uint16_t(((rgb >> 16) & 0xFF) * 257),
                                           std::uint16_t(((rgb >> 8) & 0xFF) * 257), std::uint16_t((rgb & 0xFF) * 257),
                                           0xFFFF};
        xcb_render_fill_rectangles(x, XCB_RENDER_PICT_OP_SRC, t.child_picture, colour, 4, edges);
    }
    ++t.frames;
}

// Captures the source, scales it and draws overlay and frame into the same image, so the child
// receives one finished picture. A failed capture leaves the last picture in place and does not
// count as a frame.
void X11ThumbnailHost::paint_by_reading(Thumbnail& t) {
    auto image = capture_window(*connection_, t.source, false);
    if (!image) return;
    const int width = t.properties.destination.width;
    const int height = t.properties.destination.height;
    // Wraps the captured pixels without copying them, so image has to outlive this object.
    const QImage source(image->pixels.data(), int(image->width), int(image->height), int(image->width) * 4,
                        QImage::Format_RGBA8888);
    // RGB32 is B, G, R, X in memory: the layout of a 24-bit X visual.
    QImage scaled = source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_RGB32);
    // The inner block ends the painter before the pixels are read for the upload.
    if (!t.overlay.empty()) {
        QPainter painter(&scaled);
        if (!t.overlay.image.isNull()) painter.drawImage(0, 0, t.overlay.image);
        const int z = t.overlay.frame_width;
        if (z > 0) {
            const QColor colour = QColor::fromRgb(t.overlay.frame_rgb);
            painter.fillRect(0, 0, width, z, colour);
            painter.fillRect(0, height - z, width, z, colour);
            painter.fillRect(0, 0, z, height, colour);
            painter.fillRect(width - z, 0, z, height, colour);
        }
    }
    xcb_connection_t* x = connection_->get();
    xcb_gcontext_t gc = xcb_generate_id(x);
    xcb_create_gc(x, gc, t.child, 0, nullptr);
    // Rows of four bytes per pixel need no padding, so 480 x 270 sends 518400 bytes.
    xcb_put_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, t.child, gc, std::uint16_t(width), std::uint16_t(height), 0, 0, 0, 24,
                  std::uint32_t(scaled.sizeInBytes()), scaled.constBits());
    xcb_free_gc(x, gc);
    ++t.frames;
}

// Drains the queue first and paints damage afterwards, so a burst of reports for one thumbnail
// costs one paint. Other events are handled in the order they arrive.
void X11ThumbnailHost::process_events() {
    // Guards against entering the loop again from inside itself; the outer call goes on reading
    // until the queue is empty.
    if (in_events_) return;
    in_events_ = true;
    xcb_connection_t* x = connection_->get();
    std::vector<ThumbnailId> damaged;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
        // A base of 0 means Damage is not in use, and the events then all go to handle.
        if (damage_event_ != 0 && (event->response_type & 0x7F) == damage_event_ + XCB_DAMAGE_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
            for (auto& [id, t] : thumbnails_) {
                if (t.damage == notify->damage) damaged.push_back(id);
            }
        } else {
            handle(event);
        }
        std::free(event);
    }
    // unique removes neighbours only, so the ids are sorted first: 2, 1, 2 becomes 1, 2.
    std::ranges::sort(damaged);
    const auto repeated = std::ranges::unique(damaged);
    damaged.erase(repeated.begin(), repeated.end());
    for (const ThumbnailId id : damaged) {
        // Looked up again by id, so an entry that no longer exists is skipped.
        auto it = thumbnails_.find(id);
        if (it == thumbnails_.end()) continue;
        // Taking the damage first means drawing after this paint is reported again.
        xcb_damage_subtract(x, it->second.damage, XCB_NONE, XCB_NONE);
        paint(it->second);
    }
    xcb_flush(x);
    in_events_ = false;
}

void X11ThumbnailHost::handle(const xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7F;
    // Matches the source or its frame, and runs the action for each thumbnail that uses the
    // window.
    auto for_window = [&](xcb_window_t window, auto&& action) {
        for (auto& [id, t] : thumbnails_) {
            if (t.source == window || t.source_top == window) action(t);
        }
    };
    switch (type) {
        case XCB_EXPOSE: {
            // The last of a series: one paint covers the whole window.
            const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
            if (expose->count != 0) break;
            for (auto& [id, t] : thumbnails_) {
                if (t.child == expose->window) paint(t);
            }
            break;
        }
        case XCB_MAP_NOTIFY:
            for_window(reinterpret_cast<const xcb_map_notify_event_t*>(event)->window,
                       [&](Thumbnail& t) { refresh_availability(t); });
            break;
        case XCB_UNMAP_NOTIFY:
            for_window(reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window,
                       [&](Thumbnail& t) { refresh_availability(t); });
            break;
        case XCB_DESTROY_NOTIFY:
            for_window(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window, [&](Thumbnail& t) {
                // The loss of a frame alone does not mean that the source is gone. A window
                // manager that exits destroys its frames while the client lives on, so the server
                // is asked in that case.
                if (reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == t.source) t.gone = true;
                refresh_availability(t);
            });
            break;
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            for (auto& [id, t] : thumbnails_) {
                if (t.source != configure->window) continue;
                // Moves arrive as configure events too. They change nothing in the picture, so a
                // paint follows a new size only.
                if (t.source_width != configure->width || t.source_height != configure->height) {
                    t.source_width = configure->width;
                    t.source_height = configure->height;
                    paint(t);
                }
            }
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            // A new frame: redirect that one instead.
            const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            for (auto& [id, t] : thumbnails_) {
                if (t.source != reparent->window || polling_) continue;
                // The new frame is redirected before the old one is released. If both are the same
                // window the count goes from 1 to 2 and back, and the redirect is never dropped in
                // between.
                const xcb_window_t old_top = t.source_top;
                redirect(t);
                release_redirect(old_top);
                refresh_availability(t);
            }
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            // Minimizing can change a property without an unmap that reaches us, so either of
            // these leads to a fresh look at the source.
            if (property->atom == connection_->atom("WM_STATE") ||
                property->atom == connection_->atom("_NET_WM_STATE")) {
                for_window(property->window, [&](Thumbnail& t) { refresh_availability(t); });
            }
            break;
        }
        default:
            break;  // errors of windows that went away meanwhile, among others
    }
}

}  // namespace tavrik::platform::x11

/*
 * Copies the current picture of an X window into opaque RGBA. capture_window first checks that the
 * window is viewable and has the one pixel layout it can convert, then chooses what to read: the
 * window itself or the named Composite pixmap of its top-level ancestor. The image is fetched in
 * one request and goes through bgrx_to_rgba. If the pixmap cannot be named, the read falls back to
 * the window.
 */
#include "platform/x11/capture.h"

#include <xcb/composite.h>

#include <cstring>

namespace tavrik::platform::x11 {

using tools::clients::RgbaImage;

namespace {

// The result points into the setup data owned by the connection, so it must not be freed and is
// valid while the connection lives. Null means this screen does not list the id.
const xcb_visualtype_t* find_visual(Connection& c, xcb_visualid_t id) {
    for (auto depths = xcb_screen_allowed_depths_iterator(c.screen()); depths.rem; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == id) return visuals.data;
        }
    }
    return nullptr;
}

}  // namespace

xcb_window_t top_level_ancestor(Connection& c, xcb_window_t window) {
    xcb_connection_t* x = c.get();
    // Each step up costs one round trip, and the cap keeps the walk finite. A failed query ends it
    // at the last window reached, so the result need not be a child of the root.
    for (int depth = 0; depth < 64; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr));
        if (!tree || tree->parent == XCB_NONE || tree->parent == tree->root) return window;
        window = tree->parent;
    }
    return window;
}

bool has_composite(Connection& c) {
    // xcb caches this reply inside the connection, so it is not wrapped in Reply, which would free
    // it.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c.get(), &xcb_composite_id);
    if (!ext || !ext->present) return false;
    Reply<xcb_composite_query_version_reply_t> version(
        xcb_composite_query_version_reply(c.get(), xcb_composite_query_version(c.get(), 0, 4), nullptr));
    // Any major version above 0 passes; under major 0 the minor must be at least 2, so 0.4 passes
    // and 0.1 does not.
    return version && (version->major_version > 0 || version->minor_version >= 2);
}

// Bytes 10 20 30 00 become 30 20 10 FF. The fourth source byte is dropped even at depth 32. Both
// buffers must hold four bytes per pixel.
void bgrx_to_rgba(const std::uint8_t* source, std::size_t pixels, std::uint8_t* target) {
    for (std::size_t i = 0; i < pixels; ++i) {
        target[0] = source[2];
        target[1] = source[1];
        target[2] = source[0];
        target[3] = 0xFF;
        source += 4;
        target += 4;
    }
}

Result<RgbaImage> capture_window(Connection& c, xcb_window_t window, bool from_pixmap) {
    xcb_connection_t* x = c.get();
    // Both requests go out before either reply is awaited, so they share one round trip.
    auto attributes_cookie = xcb_get_window_attributes(x, window);
    auto geometry_cookie = xcb_get_geometry(x, window);
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(x, attributes_cookie, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x, geometry_cookie, nullptr));
    if (!attributes || !geometry) return fail("窗口已不存在");
    // The X server refuses GetImage on a window that is not viewable, so this case gets its own
    // message.
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) return fail("窗口未显示，无法读取画面");
    if (geometry->width == 0 || geometry->height == 0) return fail("窗口尺寸为零");

    const xcb_visualtype_t* visual = find_visual(c, attributes->visual);
    // These masks with LSB-first order put a pixel 0x00RRGGBB in memory as BB GG RR 00, the only
    // layout bgrx_to_rgba understands.
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF ||
        (geometry->depth != 24 && geometry->depth != 32) ||
        xcb_get_setup(x)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return fail("不支持的窗口像素格式");
    }

    xcb_drawable_t drawable = window;
    xcb_pixmap_t pixmap = XCB_NONE;
    int offset_x = 0;
    int offset_y = 0;
    if (from_pixmap) {
        // The off-screen picture of the top-level window that holds this one.
        const xcb_window_t top = top_level_ancestor(c, window);
        Reply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(x, xcb_translate_coordinates(x, window, top, 0, 0), nullptr));
        Reply<xcb_get_geometry_reply_t> top_geometry(xcb_get_geometry_reply(x, xcb_get_geometry(x, top), nullptr));
        pixmap = xcb_generate_id(x);
        // The checked request tells whether the pixmap id came to exist. Only then is it read from
        // and later freed.
        if (origin && top_geometry && c.check(xcb_composite_name_window_pixmap_checked(x, top, pixmap)) == 0) {
            // A client at (4, 28) inside a frame with a border of 1 starts at (5, 29) in the
            // pixmap.
            drawable = pixmap;
            // The pixmap holds the top-level window's border too.
            offset_x = origin->dst_x + top_geometry->border_width;
            offset_y = origin->dst_y + top_geometry->border_width;
        } else {
            pixmap = XCB_NONE;
        }
    }

    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        x,
        xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(offset_x), std::int16_t(offset_y),
                      geometry->width, geometry->height, ~0u),
        &error));
    // Freed before the reply is examined, so the failure return below cannot leak the pixmap on
    // the server.
    if (pixmap != XCB_NONE) xcb_free_pixmap(x, pixmap);
    const bool failed = error != nullptr || !image;
    std::free(error);
    if (failed) return fail("无法读取窗口画面");

    const std::size_t count = std::size_t(geometry->width) * geometry->height;
    // Guards the conversion from reading past the reply: a 100 by 50 window needs 20000 bytes, and
    // a server that packs pixels in three bytes delivers fewer.
    if (std::size_t(xcb_get_image_data_length(image.get())) < count * 4) return fail("不支持的窗口像素格式");
    RgbaImage result{geometry->width, geometry->height, {}};
    result.pixels.resize(count * 4);
    bgrx_to_rgba(xcb_get_image_data(image.get()), count, result.pixels.data());
    return result;
}

}  // namespace tavrik::platform::x11

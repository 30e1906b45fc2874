/*
 * Computes preview sizes, hit zones and opening positions from plain numbers, keeping no state
 * between calls. width_bounds gives the range to which the size rule, the grip resize, the border
 * resize and the tracking limits all clamp, so these agree on what a valid size is. Every ratio
 * passed in must be above zero, and so must the scale given to keep_aspect, because both are
 * divisors.
 */
#include "ui/multibox/client_preview/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavrik::ui::client_preview {

namespace {

// The range tests come before the cast because converting NaN or an out-of-range double to int is
// undefined in C++.
int saturate(double value) {
    if (std::isnan(value)) return 0;
    if (value >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (value <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return int(value);
}

}  // namespace

int round_px(double value) { return saturate(std::round(value)); }

int trunc_px(double value) { return saturate(std::trunc(value)); }

// At 16:9 the range is 180 to 960. At a ratio of 0.2, 720 * a is only 144, below the lower bound
// of 180, so the outer max makes both bounds 180; std::clamp needs lower <= upper.
WidthBounds width_bounds(float aspect) {
    const float lower = std::max(60.0f * aspect, 180.0f);
    const float upper = std::max(std::min(720.0f * aspect, 960.0f), lower);
    return {lower, upper};
}

// At 16:9, 400 x 300 becomes 400 x 225, while 360 x 203 stays, being only half a pixel off 202.5.
// Without the tolerance, sizes rounded to whole pixels would be corrected again and again.
std::optional<QSizeF> size_rule(QSizeF current, float aspect) {
    const WidthBounds bounds = width_bounds(aspect);
    const float width = std::clamp(float(current.width()), bounds.lower, bounds.upper);
    const float height = width / aspect;
    if (std::fabs(height - float(current.height())) > 1.0f || std::fabs(width - float(current.width())) > 1.0f) {
        return QSizeF(width, height);
    }
    return std::nullopt;
}

// Vertical travel is multiplied by the ratio to count as width, and the larger change wins. From
// 360 wide at 16:9, a move of (10, 18) compares 10 with 32 and gives 392 x 220.5.
QSizeF grip_resize(const ResizeOrigin& origin, QPointF pointer, float aspect) {
    const WidthBounds bounds = width_bounds(aspect);
    const float dx = float(pointer.x()) - float(origin.pointer.x());
    const float dy = (float(pointer.y()) - float(origin.pointer.y())) * aspect;
    const float change = std::fabs(dx) < std::fabs(dy) ? dy : dx;
    const float width = std::clamp(float(origin.size.width()) + change, bounds.lower, bounds.upper);
    return {width, width / aspect};
}

// The axes are tested separately, so (3, 3) is still a press although its diagonal exceeds 4.
bool drag_threshold_reached(QPointF press, QPointF pointer) {
    const float dx = std::fabs(float(pointer.x()) - float(press.x()));
    const float dy = std::fabs(float(pointer.y()) - float(press.y()));
    return std::max(dx, dy) >= 4.0f;
}

bool is_border(Hit hit) { return hit != Hit::Client && hit != Hit::Caption; }

// The order of tests decides overlaps: an open menu, the lock button, corners, edges, then the
// caption strip. At scale 1 the point (10, 5) is Client, though it lies within the 6-pixel top
// border.
Hit hit_test(QPoint point, QSize size, float scale, bool drag_allowed, bool menu_open) {
    if (menu_open) return Hit::Client;
    const float s = scale;
    const int x = point.x();
    const int y = point.y();
    // The lock button lies over the top-left border.
    if (8 * s <= float(x) && float(x) < 26 * s && 5 * s <= float(y) && float(y) < 23 * s) return Hit::Client;
    const int b = round_px(6 * s);
    if (x < b) {
        if (y < b) return Hit::TopLeft;
        if (y >= size.height() - b) return Hit::BottomLeft;
        return Hit::Left;
    }
    if (x >= size.width() - b) {
        if (y < b) return Hit::TopRight;
        if (y >= size.height() - b) return Hit::BottomRight;
        return Hit::Right;
    }
    if (y < b) return Hit::Top;
    if (y >= size.height() - b) return Hit::Bottom;
    if (drag_allowed && y < trunc_px(28 * s)) return Hit::Caption;
    return Hit::Client;
}

// Top and bottom drags derive the width from the height; other edges, corners included, start from
// the width. A Top drag to height 270 at 16:9 and scale 1 gives 480 x 270, with the bottom and
// left sides fixed.
QRect keep_aspect(Hit edge, QRect proposed, float scale, float aspect) {
    int left = proposed.left();
    int top = proposed.top();
    // QRect::right() is left + width - 1, so the exclusive edge is computed by hand.
    int right = proposed.left() + proposed.width();
    int bottom = proposed.top() + proposed.height();
    const WidthBounds bounds = width_bounds(aspect);
    float w =
        (edge == Hit::Top || edge == Hit::Bottom) ? float(bottom - top) / scale * aspect : float(right - left) / scale;
    w = std::clamp(w, bounds.lower, bounds.upper);
    const int width = round_px(w * scale);
    const int height = round_px(w / aspect * scale);
    if (edge == Hit::Left || edge == Hit::TopLeft || edge == Hit::BottomLeft) {
        left = right - width;
    } else {
        right = left + width;
    }
    if (edge == Hit::Top || edge == Hit::TopLeft || edge == Hit::TopRight) {
        top = bottom - height;
    } else {
        bottom = top + height;
    }
    return {left, top, right - left, bottom - top};
}

// At 16:9 and scale 1.5 this gives 270 x 152 to 1440 x 810.
TrackingLimits tracking_limits(float aspect, float scale) {
    const WidthBounds bounds = width_bounds(aspect);
    return {
        QSize(round_px(bounds.lower * scale), round_px(bounds.lower / aspect * scale)),
        QSize(round_px(bounds.upper * scale), round_px(bounds.upper / aspect * scale)),
    };
}

QRectF rect_on_any_display(const std::optional<QRectF>& saved, const QRectF& fallback,
                           const std::vector<QRectF>& displays) {
    if (!saved) return fallback;
    const float x = float(saved->x());
    const float y = float(saved->y());
    for (const QRectF& d : displays) {
        const float left = float(d.x());
        const float top = float(d.y());
        // On a display spanning 0 to 1920, x = 1840 still passes and 1841 does not. Each display
        // is tested alone, so a corner split between two displays fails.
        if (x >= left && y >= top && x + 80 <= left + float(d.width()) && y + 28 <= top + float(d.height())) {
            return *saved;
        }
    }
    return {fallback.x(), fallback.y(), saved->width(), saved->height()};
}

// A 1920 x 1040 work area at the origin gives the position (780, 418.75).
QRectF default_preview_rect(const std::optional<QRectF>& work_area) {
    if (!work_area) return {0, 0, 360, 202.5};
    const double width = std::min(360.0, work_area->width());
    const double height = std::min(202.5, work_area->height());
    return {work_area->x() + (work_area->width() - width) / 2, work_area->y() + (work_area->height() - height) / 2,
            width, height};
}

}  // namespace tavrik::ui::client_preview

#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <optional>
#include <vector>

// The arithmetic of preview windows, as pure functions: the width range that keeps the
// picture's ratio, the size rule every render applies, the grip resize, the drag
// threshold, the hit test of presses and cursors, the aspect-keeping border resize,
// the window manager's size limits, and where a saved rectangle may open.
namespace tavrik::ui::client_preview {

// Rounds to nearest with halves away from zero; saturates to the 32-bit range, NaN is 0.
int round_px(double value);
// Toward zero, saturating the same way.
int trunc_px(double value);

// Logical widths a preview of this ratio may take: lower = max(60 a, 180),
// upper = max(min(720 a, 960), lower).
struct WidthBounds {
    float lower = 0;
    float upper = 0;
};
WidthBounds width_bounds(float aspect);

// The content size the window must take when its current size is off its ratio or range
// by more than one logical pixel; nullopt when it may stay.
std::optional<QSizeF> size_rule(QSizeF current, float aspect);

// The grip resize: the pointer and content size at the press, the pointer now.
struct ResizeOrigin {
    QPointF pointer;
    QSizeF size;
};
QSizeF grip_resize(const ResizeOrigin& origin, QPointF pointer, float aspect);

// A press on the body becomes a move once the pointer went 4 logical pixels along an axis.
bool drag_threshold_reached(QPointF press, QPointF pointer);

// Where a point of the window is: its client area, the strip that moves it, or a border.
enum class Hit { Client, Caption, Left, Right, Top, TopLeft, TopRight, Bottom, BottomLeft, BottomRight };
bool is_border(Hit hit);
// `point` and `size` in physical pixels from the window's top-left corner.
Hit hit_test(QPoint point, QSize size, float scale, bool drag_allowed, bool menu_open);

// The rectangle a border drag proposes (physical pixels, right and bottom exclusive)
// corrected so that the picture keeps its ratio within the width range; the edges
// opposite the dragged ones stay.
QRect keep_aspect(Hit edge, QRect proposed, float scale, float aspect);

// The smallest and largest window size in physical pixels.
struct TrackingLimits {
    QSize minimum;
    QSize maximum;
};
TrackingLimits tracking_limits(float aspect, float scale);

// The saved rectangle when its top-left 80 x 28 lies on one display (full monitor bounds,
// logical pixels), else the default position with the saved size; the default without
// a saved rectangle.
QRectF rect_on_any_display(const std::optional<QRectF>& saved, const QRectF& fallback,
                           const std::vector<QRectF>& displays);

// 360 x 202.5 centred in the work area (each side no larger than it); at the origin
// without one.
QRectF default_preview_rect(const std::optional<QRectF>& work_area);

}  // namespace tavrik::ui::client_preview

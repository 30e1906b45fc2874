/*
 * Paints the capture canvas and turns its mouse and wheel events into calls on the page. No
 * gesture is worked out here: the page keeps the drag, zoom and pan in its tab, and refresh()
 * copies them into a snapshot that paintEvent() draws from. The picture is not in the snapshot;
 * frame_pixmap() takes it from the tab at paint time and keeps the last decoded one. The page also
 * needs the canvas size for its geometry, so refresh() and resizeEvent() both store it there.
 */
#include "ui/local_warning/canvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "ui/kit/widgets.h"

namespace tavrik::ui::local_warning {

namespace {

constexpr std::uint32_t kCanvasBackground = 0xE7EDF5;

lw::PointF point_of(const QPointF& p) { return {float(p.x()), float(p.y())}; }

// The fill has alpha 20 of 255, about 8%, so the picture stays readable through it; the 2 px
// outline carries the full colour.
void paint_region(QPainter& painter, const QRectF& rect, std::uint32_t color) {
    QColor fill = rgb(color);
    fill.setAlpha(20);
    painter.fillRect(rect, fill);
    QPen pen(rgb(color), 2);
    // The default join would cut the corners of a rectangle this thick; a miter join keeps them
    // square.
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
}

}  // namespace

CanvasSnapshot snapshot_of(const lw::OcrTab& tab) {
    CanvasSnapshot s;
    s.dragging = tab.drag_start.has_value() && tab.drag_current.has_value();
    // The two points are copied only together. Without a drag they keep their defaults, so readers
    // must test dragging first.
    if (s.dragging) {
        s.drag_start = *tab.drag_start;
        s.drag_current = *tab.drag_current;
    }
    s.keyword_roi = tab.keyword_roi;
    s.roi = tab.roi;
    s.has_frame = tab.frame.has_value();
    if (tab.frame) s.frame_size = {tab.frame->width, tab.frame->height};
    s.zoom = tab.zoom;
    s.pan = tab.pan;
    s.selecting_keyword = tab.selecting_keyword;
    return s;
}

CaptureCanvas::CaptureCanvas(lw::OcrPage& page, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName("ocr-real-frame");
    setMouseTracking(false);
    // The rounded clip in paintEvent() leaves the corners unpainted, so Qt has to go on drawing
    // what lies behind them.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void CaptureCanvas::refresh() {
    snapshot_ = snapshot_of(page_.tab());
    // The bounds go to the page even if the size is unchanged. The update() after it only
    // schedules a paint, so several refreshes in a row can end in one.
    store_bounds();
    update();
}

void CaptureCanvas::store_bounds() { page_.store_canvas_bounds({0.0f, 0.0f, float(width()), float(height())}); }

// Decodes the tab's PNG when it differs from the cached one and returns null without a frame or
// when decoding fails. A failed picture is not decoded again until another one arrives.
const QPixmap* CaptureCanvas::frame_pixmap() {
    const auto& frame = page_.tab().frame;
    if (!frame) return nullptr;
    // Compares the address and size of the data, not its content, which is cheap enough for each
    // paint. Holding png_ keeps its buffer alive, so a new picture cannot turn up at the same
    // address.
    if (png_.constData() != frame->png.constData() || png_.size() != frame->png.size()) {
        png_ = frame->png;
        pixmap_ = QPixmap();
        pixmap_.loadFromData(png_, "PNG");
    }
    return pixmap_.isNull() ? nullptr : &pixmap_;
}

void CaptureCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPainterPath clip;
    clip.addRoundedRect(rect(), 6, 6);
    painter.setClipPath(clip);
    painter.fillRect(rect(), rgb(kCanvasBackground));
    const lw::RectF bounds{0.0f, 0.0f, float(width()), float(height())};
    const auto& s = snapshot_;
    lw::CanvasPlacement placement;
    if (s.has_frame) {
        placement = lw::canvas_placement(bounds, s.frame_size, s.zoom, s.pan);
        if (const QPixmap* pixmap = frame_pixmap(); pixmap != nullptr && placement.scale > 0) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawPixmap(QRectF(placement.origin.x, placement.origin.y, s.frame_size.width * placement.scale,
                                      s.frame_size.height * placement.scale),
                               *pixmap, QRectF(pixmap->rect()));
        }
    } else {
        painter.setPen(rgb(kMutedTextColor));
        QFont font = painter.font();
        font.setPixelSize(13);
        painter.setFont(font);
        painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         QStringLiteral("选择正在运行的角色，读取游戏画面"));
    }
    // Maps a region from picture pixels to the canvas. With origin (10, 20) and scale 0.5, a
    // region at (200, 100) of 400 x 300 is drawn at (110, 70) as 200 x 150. Call it only with a
    // frame, since placement is not computed otherwise.
    auto mapped = [&](const lw::Region& r) {
        return QRectF(placement.origin.x + float(r.x) * placement.scale,
                      placement.origin.y + float(r.y) * placement.scale, float(r.width) * placement.scale,
                      float(r.height) * placement.scale);
    };
    const std::uint32_t target_color = s.selecting_keyword ? kKeywordRegionColor : kPeopleRegionColor;
    const auto& target = s.selecting_keyword ? s.keyword_roi : s.roi;
    if (s.dragging) {
        // The drag points are canvas coordinates already and are not mapped. Taking the minimum
        // and maximum lets a drag go any way: from (120, 90) to (40, 30) gives the corners (40,
        // 30) and (120, 90).
        const QRectF rect(
            QPointF(std::min(s.drag_start.x, s.drag_current.x), std::min(s.drag_start.y, s.drag_current.y)),
            QPointF(std::max(s.drag_start.x, s.drag_current.x), std::max(s.drag_start.y, s.drag_current.y)));
        paint_region(painter, rect, target_color);
    } else if (s.has_frame && target) {
        paint_region(painter, mapped(*target), target_color);
    }
    if (s.has_frame && s.roi) paint_region(painter, mapped(*s.roi), kPeopleRegionColor);
    if (s.has_frame && s.keyword_roi) paint_region(painter, mapped(*s.keyword_roi), kKeywordRegionColor);
}

void CaptureCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    store_bounds();
}

void CaptureCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        page_.on_canvas_mouse_down(point_of(event->position()), event->modifiers().testFlag(Qt::AltModifier));
    } else if (event->button() == Qt::MiddleButton) {
        // Many window managers move the window on Alt + drag, so the middle button pans too.
        page_.on_canvas_mouse_down(point_of(event->position()), true);
    } else if (event->button() == Qt::RightButton) {
        page_.on_canvas_right_down();
    }
    event->accept();
}

void CaptureCanvas::mouseMoveEvent(QMouseEvent* event) {
    page_.on_canvas_mouse_move(point_of(event->position()));
    event->accept();
}

void CaptureCanvas::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the canvas arrives here too (the canvas holds the grab).
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) page_.on_canvas_mouse_up();
    event->accept();
}

void CaptureCanvas::wheelEvent(QWheelEvent* event) {
    float dy = 0.0f;
    // Devices that report pixels are followed exactly. Others report an angle, 120 for one wheel
    // notch, so an angle of -240 becomes -40 pixels.
    if (!event->pixelDelta().isNull()) {
        dy = float(event->pixelDelta().y());
    } else {
        dy = float(event->angleDelta().y()) / 120.0f * 20.0f;  // one line is 20 pixels
    }
    if (page_.on_canvas_wheel(point_of(event->position()), dy)) {
        event->accept();
    } else {
        // Ignoring the event hands the turn to the parent widgets, so the page can scroll when the
        // canvas has no use for it.
        event->ignore();
    }
}

}  // namespace tavrik::ui::local_warning

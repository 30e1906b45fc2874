#pragma once

#include <QPixmap>
#include <QWidget>

#include "tools/local_warning/page.h"

// The capture canvas of the recognition page ("ocr-real-frame"): the tab's picture
// placed by the canvas geometry, the regions over it, and the gestures that draw them,
// zoom and pan. Coordinates are the canvas widget's own.
namespace tavrik::ui::local_warning {

namespace lw = tools::local_warning;

inline constexpr std::uint32_t kPeopleRegionColor = 0x4263B5;
inline constexpr std::uint32_t kKeywordRegionColor = 0xC28A2E;

// What the canvas paints, copied from the tab when the page is drawn.
struct CanvasSnapshot {
    bool dragging = false;
    lw::PointF drag_start;
    lw::PointF drag_current;
    std::optional<lw::Region> keyword_roi;
    std::optional<lw::Region> roi;
    bool has_frame = false;
    lw::FrameSize frame_size;
    float zoom = 1.0f;
    lw::PointF pan;
    bool selecting_keyword = false;
};

CanvasSnapshot snapshot_of(const lw::OcrTab& tab);

class CaptureCanvas final : public QWidget {
    Q_OBJECT
public:
    CaptureCanvas(lw::OcrPage& page, QWidget* parent = nullptr);
    // Takes the shown tab's state.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void store_bounds();
    const QPixmap* frame_pixmap();

    lw::OcrPage& page_;
    CanvasSnapshot snapshot_;
    QByteArray png_;
    QPixmap pixmap_;
};

}  // namespace tavrik::ui::local_warning

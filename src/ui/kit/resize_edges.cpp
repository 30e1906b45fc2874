/*
 * Turns the border of a window into resize handles. install() filters the widget's events, and the
 * first Show with a native window adds the same filter to that QWindow, where the mouse events are
 * read. A move goes through edges_at() and cursor_for() to show_cursor(); a left press on an edge
 * takes the cursor back and starts the system resize.
 */
#include "ui/kit/resize_edges.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace tavrik::ui {

ResizeEdges::ResizeEdges(QWidget* window) : QObject(window), widget_(window) {}

// The filter object is a child of the window, so it is deleted with it.
ResizeEdges* ResizeEdges::install(QWidget* window) {
    auto* edges = new ResizeEdges(window);
    // The native window exists once the widget is shown.
    window->installEventFilter(edges);
    return edges;
}

// In an 800 x 600 window (3, 300) gives the left edge, while (3, 8) and (8, 3) both give top and
// left, because 8 is within the 12 px corner reach. A point outside the window gives no edge.
Qt::Edges ResizeEdges::edges_at(QSize size, QPoint pos) {
    const int w = size.width();
    const int h = size.height();
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= w || pos.y() >= h) return {};
    const int corner = 2 * kBorder;
    const bool left = pos.x() < kBorder;
    const bool right = pos.x() >= w - kBorder;
    const bool top = pos.y() < kBorder;
    const bool bottom = pos.y() >= h - kBorder;
    Qt::Edges edges;
    if (left || right) {
        edges |= left ? Qt::LeftEdge : Qt::RightEdge;
        if (pos.y() < corner) edges |= Qt::TopEdge;
        if (pos.y() >= h - corner) edges |= Qt::BottomEdge;
    }
    if (top || bottom) {
        edges |= top ? Qt::TopEdge : Qt::BottomEdge;
        if (pos.x() < corner) edges |= Qt::LeftEdge;
        if (pos.x() >= w - corner) edges |= Qt::RightEdge;
    }
    return edges;
}

Qt::CursorShape ResizeEdges::cursor_for(Qt::Edges edges) {
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        const bool main_diagonal = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        return main_diagonal ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    if (horizontal) return Qt::SizeHorCursor;
    if (vertical) return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

bool ResizeEdges::resizable() const {
    if (!widget_) return false;
    if (widget_->isMaximized() || widget_->isFullScreen()) return false;
    // Equal minimum and maximum sizes mean a fixed-size window.
    return widget_->minimumSize() != widget_->maximumSize();
}

// Qt stacks override cursors, so each push needs one restore. shown_ tells whether ours is on the
// stack; a new shape replaces it instead of pushing a second.
void ResizeEdges::show_cursor(Qt::Edges edges) {
    if (edges == Qt::Edges()) {
        if (shown_) QGuiApplication::restoreOverrideCursor();
        shown_.reset();
        return;
    }
    const Qt::CursorShape shape = cursor_for(edges);
    if (shown_ == shape) return;
    if (shown_) {
        QGuiApplication::changeOverrideCursor(shape);
    } else {
        QGuiApplication::setOverrideCursor(shape);
    }
    shown_ = shape;
}

bool ResizeEdges::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        // window_ is a QPointer, so if the native window is destroyed a later Show attaches to its
        // successor.
        if (event->type() == QEvent::Show && !window_ && widget_->windowHandle() != nullptr) {
            window_ = widget_->windowHandle();
            window_->installEventFilter(this);
        } else if (event->type() == QEvent::Hide) {
            show_cursor({});
        }
        return false;
    }
    if (watched != window_) return false;
    switch (event->type()) {
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // A held button means a drag, during which the shape stays as it is.
            if (mouse->buttons() != Qt::NoButton) return false;
            show_cursor(resizable() ? edges_at(window_->size(), mouse->position().toPoint()) : Qt::Edges());
            return false;
        }
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !resizable()) return false;
            const Qt::Edges edges = edges_at(window_->size(), mouse->position().toPoint());
            if (edges == Qt::Edges()) return false;
            show_cursor({});
            // True consumes the press, so the widgets below do not get it; if no resize starts
            // they do.
            return window_->startSystemResize(edges);
        }
        case QEvent::Leave:
            show_cursor({});
            return false;
        default:
            return false;
    }
}

}  // namespace tavrik::ui

#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <optional>

class QWidget;
class QWindow;

// Edges and corners for a frameless window: the window manager resizes it. The window's
// own mouse events are watched before its widgets see them: within the border the
// pointer takes the matching resize shape, and a left press there hands the resize to
// the window manager (QWindow::startSystemResize). A maximised or full-screen window
// keeps its size.
namespace tavrik::ui {

class ResizeEdges final : public QObject {
public:
    // Width of the band along each side; corners take twice that along both sides.
    static constexpr int kBorder = 6;

    // Gives `window` (a top-level widget) resize edges for as long as it lives.
    static ResizeEdges* install(QWidget* window);

    // The edges a point of a window of `size` lies on (none inside the band).
    static Qt::Edges edges_at(QSize size, QPoint pos);
    // The pointer shape for those edges.
    static Qt::CursorShape cursor_for(Qt::Edges edges);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ResizeEdges(QWidget* window);
    void show_cursor(Qt::Edges edges);
    bool resizable() const;

    QPointer<QWidget> widget_;
    QPointer<QWindow> window_;
    std::optional<Qt::CursorShape> shown_;  // the override cursor pushed by us
};

}  // namespace tavrik::ui

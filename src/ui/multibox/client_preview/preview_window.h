#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/error.h"
#include "ui/multibox/client_preview/geometry.h"
#include "ui/multibox/client_preview/interaction.h"

class QLabel;
#include <QMenu>
class QToolButton;

// The window of a preview, live or demo: a borderless tool window above the others that
// never takes the focus. It holds the view's content under a 28-pixel title bar with the
// name and the lock toggle, a frame and a resize grip, and handles the mouse: a press
// that moves 4 pixels (or any press on the title bar) hands the move to the window
// manager while dragging is allowed, the grip resizes with the picture's ratio, a right
// click opens the menu. A live preview also has a native frame: its borders resize it
// with the ratio kept and its top strip moves it at once.
namespace tavrik::ui::client_preview {

inline constexpr const char* kClientPreviewTarget = "tavrik::ui::client_preview";
// The height of the title bar laid over the top of the content.
inline constexpr int kTitleHeight = 28;

// Starts the window manager's move of the window under the pointer.
Result<> begin_native_window_drag(QWidget* window);
// Places a preview window at a rectangle in logical pixels (rounded), without activating
// it: "小窗句柄错误 · window not found" when it is gone.
Result<> move_preview_window(QWidget* window, const QRectF& rect);

class PreviewWindow final : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> click;             // the content was clicked (not ending a drag)
        std::function<void()> toggle_lock;       // the lock button was clicked
        std::function<void(QMenu&)> build_menu;  // fills the context menu
        std::function<void()> geometry_changed;  // moved or resized
        std::function<void()> geometry_set;      // after the program itself moved or sized it
        std::function<void()> resize_ended;      // the button that resized it was released
    };

    // `content` fills the window under the title bar; `native_frame` gives it the
    // borders and the top strip of a live preview.
    PreviewWindow(PreviewInteraction interaction, bool native_frame, QWidget* content);
    void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // The title bar's text, the frame of the current client and the lock toggle.
    void show_state(const QString& title, bool current, bool drag_allowed);
    // Brings the window's content to its ratio and range (more than a pixel off only).
    bool apply_size_rule();
    // Moves and sizes the window (logical pixels); the top-left corner stays for a resize.
    void set_preview_geometry(const QRect& rect);
    void resize_preview(QSize size);
    // Physical pixels per logical pixel.
    float scale() const;

    const PreviewInteraction& interaction() const { return interaction_; }
    QWidget* title_bar() const { return title_; }
    QWidget* grip() const { return grip_; }
    QToolButton* lock_button() const { return lock_button_; }
    bool current() const { return current_; }
    // A grip or border resize by the user is in progress.
    bool resizing() const { return border_resize_.has_value() || interaction_.resize_origin->has_value(); }
    QMenu* open_menu() const { return menu_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct BorderResize {
        Hit edge = Hit::Client;
        QPointF start_pointer;  // global, physical
        QRect start_rect;       // physical
    };
    QPoint physical(QPointF logical) const;
    Hit native_hit(QPointF position) const;
    void update_cursor(QPointF position);
    void place_children();
    void drag_failed(const Error& error, const char* message);

    PreviewInteraction interaction_;
    bool native_frame_;
    Hooks hooks_;
    QWidget* content_ = nullptr;
    QWidget* title_ = nullptr;
    QLabel* name_ = nullptr;
    QWidget* lock_wrapper_ = nullptr;
    QToolButton* lock_button_ = nullptr;
    QWidget* frame_ = nullptr;
    QWidget* grip_ = nullptr;
    QPointer<QMenu> menu_;
    std::optional<BorderResize> border_resize_;
    bool press_in_content_ = false;
    bool current_ = false;
    std::optional<bool> shown_drag_allowed_;
};

}  // namespace tavrik::ui::client_preview

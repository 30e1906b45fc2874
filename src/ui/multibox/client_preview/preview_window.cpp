/*
 * Builds the frameless, always-on-top preview window and turns its mouse input into moves,
 * resizes, clicks and a context menu. A left press picks one mode (border resize, title move, grip
 * resize or body press), later moves advance it and the release ends it. Part of that state sits
 * in the window, part in the interaction cells shared with other holders, so a lock or an open
 * menu changes how the next press is read. Resizes take their numbers from the geometry functions,
 * while moves are handed to the window system. The owner is told through hooks, each tested before
 * its call because it may be unset.
 */
#include "ui/multibox/client_preview/preview_window.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "core/log.h"
#include "ui/kit/assets.h"
#include "ui/kit/toast.h"
#include "ui/kit/user_error.h"
#include "ui/kit/widgets.h"
#include "ui/kit/window_ops.h"

namespace tavrik::ui::client_preview {

namespace {

constexpr int kGripSize = 16;
constexpr std::uint32_t kGold = 0xFFD700;
constexpr std::uint32_t kCurrentFrame = 0x35C77A;
constexpr std::uint32_t kFrame = 0x88939E;

// The border over the whole preview: 1.5 px green for the current client, else 1 px grey.
class FrameOverlay final : public QWidget {
public:
    explicit FrameOverlay(QWidget* parent) : QWidget(parent) {
        setObjectName("preview-frame");
        // The overlay covers the whole window and is raised above the other children, so without
        // this it would take every press.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set_current(bool current) {
        if (current_ == current) return;
        current_ = current;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal width = current_ ? 1.5 : 1.0;
        QPen pen(rgb(current_ ? kCurrentFrame : kFrame));
        pen.setWidthF(width);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // QPainter centres a stroke on the rectangle's edge, so the rectangle is inset by half the
        // pen width, 0.75 for the current client; otherwise the outer half would be clipped.
        painter.drawRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2));
    }

private:
    bool current_ = false;
};

// Caption falls to the default and shows an arrow, as Client would.
Qt::CursorShape cursor_of(Hit hit) {
    switch (hit) {
        case Hit::Left:
        case Hit::Right:
            return Qt::SizeHorCursor;
        case Hit::Top:
        case Hit::Bottom:
            return Qt::SizeVerCursor;
        case Hit::TopLeft:
        case Hit::BottomRight:
            return Qt::SizeFDiagCursor;
        case Hit::TopRight:
        case Hit::BottomLeft:
            return Qt::SizeBDiagCursor;
        default:
            return Qt::ArrowCursor;
    }
}

}  // namespace

// Works from any child, since it looks up the top-level window first. That window has no handle
// until its native window exists. Success means the window system has taken over the move, not
// that the move is finished.
Result<> begin_native_window_drag(QWidget* window) {
    if (window == nullptr) return fail(kWindowNotFound);
    QWindow* handle = window->window()->windowHandle();
    if (handle == nullptr) return fail("无法获取小窗句柄");
    if (!handle->startSystemMove()) return fail("无法启动小窗拖动 · 窗口管理器不支持移动窗口 (_NET_WM_MOVERESIZE)");
    return {};
}

// Takes logical pixels. At a factor of 1.5, a height of 202.5 becomes 303.75, rounds to 304
// physical pixels, and comes back as 203 logical ones.
Result<> move_preview_window(QWidget* window, const QRectF& rect) {
    if (window == nullptr) return fail(std::string("小窗句柄错误 · ") + kWindowNotFound);
    const qreal f = window->devicePixelRatioF();
    // Rounded in physical pixels, then given to the toolkit in its own units.
    const QRect physical(round_px(rect.x() * f), round_px(rect.y() * f), round_px(rect.width() * f),
                         round_px(rect.height() * f));
    const QRect logical(round_px(physical.x() / f), round_px(physical.y() / f), round_px(physical.width() / f),
                        round_px(physical.height() / f));
    // A preview goes through its own setter so that the geometry_set hook runs; other widgets have
    // no such hook.
    if (auto* preview = qobject_cast<PreviewWindow*>(window)) {
        preview->set_preview_geometry(logical);
    } else {
        window->setGeometry(logical);
    }
    return {};
}

// The content must not be null: it is reparented here and from then on belongs to the window. The
// interaction's cells must be filled too, as drag_allowed is read before the constructor ends.
// Closing deletes the window, so it has to live on the heap and holders must not keep a plain
// pointer past the close.
PreviewWindow::PreviewWindow(PreviewInteraction interaction, bool native_frame, QWidget* content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      interaction_(std::move(interaction)),
      native_frame_(native_frame) {
    setObjectName("floating-preview");
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, Qt sends moves only while a button is held, and the cursor could not
    // follow the zones under the pointer.
    setMouseTracking(true);
    setMinimumSize(180, 60);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, rgb(0x101E24));
    setPalette(palette);

    content_ = new QWidget(this);
    content_->setObjectName("floating-preview-content");
    // Mouse events pass through the picture to the window, whose handlers tell clicks from drags.
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* content_layout = new QVBoxLayout(content_);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(content_);
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    content_layout->addWidget(content);

    title_ = new QWidget(this);
    title_->setObjectName("floating-preview-title");
    // A dark veil keeps the gold name readable over whatever the content shows.
    title_->setAttribute(Qt::WA_StyledBackground, true);
    title_->setStyleSheet(QStringLiteral("#floating-preview-title { background: rgba(11, 18, 28, 170); }"));
    auto* title_layout = new QHBoxLayout(title_);
    title_layout->setContentsMargins(8, 0, 8, 0);
    title_layout->setSpacing(6);
    name_ = new QLabel(title_);
    name_->setObjectName("floating-preview-name");
    name_->setTextFormat(Qt::PlainText);
    name_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Ignored lets the label become narrower than its text, so a long name is cut off instead of
    // asking for more room.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name_->setStyleSheet(QStringLiteral("color: #ffd700; font-size: 13px; font-weight: 600;"));
    lock_wrapper_ = new QWidget(title_);
    auto* lock_layout = new QHBoxLayout(lock_wrapper_);
    lock_layout->setContentsMargins(0, 0, 0, 0);
    lock_button_ = new QToolButton(lock_wrapper_);
    lock_button_->setObjectName("preview-drag-lock");
    lock_button_->setFixedSize(18, 18);
    lock_button_->setIconSize(QSize(12, 12));
    lock_button_->setCursor(Qt::PointingHandCursor);
    lock_button_->setFocusPolicy(Qt::NoFocus);
    lock_button_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 3px; background: #35616b; }"
                       "QToolButton:hover { background: #427782; }"));
    lock_layout->addWidget(lock_button_);
    // The lock sits at the left, over the strip, where the native hit test leaves a hole.
    title_layout->addWidget(lock_wrapper_);
    title_layout->addWidget(name_, 1);
    // The hook is looked up at click time, so it may be installed after construction.
    connect(lock_button_, &QToolButton::clicked, this, [this] {
        if (hooks_.toggle_lock) hooks_.toggle_lock();
    });
    // Presses on the bar's empty parts are left to the window, which handles them as the
    // title's; the lock button keeps its own.

    grip_ = new QWidget(this);
    grip_->setObjectName("preview-resize-grip");
    // The grip only marks an area: the window compares the press position with its geometry.
    grip_->setAttribute(Qt::WA_TransparentForMouseEvents);

    frame_ = new FrameOverlay(this);
    // Must follow the creation of the frame, label and lock button, all of which show_state uses.
    show_state(QString(), false, *interaction_.drag_allowed);
    // 202.5 rounded up to a whole pixel, which the size rule accepts at 16:9.
    resize(360, 203);
}

float PreviewWindow::scale() const { return float(devicePixelRatioF()); }

// Floors instead of rounding, so a point stays in the physical pixel that contains it: at 1.5,
// 10.5 gives 15.75 and thus 15.
QPoint PreviewWindow::physical(QPointF logical) const {
    const qreal f = devicePixelRatioF();
    return {int(std::floor(logical.x() * f)), int(std::floor(logical.y() * f))};
}

// Reads the scale, lock and menu cells afresh on each call, so a change applies from the next
// event on.
Hit PreviewWindow::native_hit(QPointF position) const {
    const qreal f = devicePixelRatioF();
    const QSize size(round_px(width() * f), round_px(height() * f));
    return hit_test(physical(position), size, scale(), *interaction_.drag_allowed, *interaction_.menu_open);
}

// Cheap to call on every render: text, frame and lock are touched only when their value differs
// from what is shown.
void PreviewWindow::show_state(const QString& title, bool current, bool drag_allowed) {
    if (name_->text() != title) name_->setText(title);
    current_ = current;
    static_cast<FrameOverlay*>(frame_)->set_current(current);
    if (shown_drag_allowed_ == drag_allowed) return;
    shown_drag_allowed_ = drag_allowed;
    lock_wrapper_->setObjectName(drag_allowed ? "preview-unlocked" : "preview-locked");
    lock_button_->setIcon(icon(drag_allowed ? "icons/lock-open.svg" : "icons/lock.svg", rgb(kGold)));
    lock_button_->setToolTip(drag_allowed ? QStringLiteral("锁定当前小窗") : QStringLiteral("解锁当前小窗"));
}

// Returns whether it resized. At 16:9, 500 x 300 becomes 500 x 281 from 281.25, and a second call
// leaves that alone because it is within the rule's tolerance.
bool PreviewWindow::apply_size_rule() {
    const auto target = size_rule(QSizeF(size()), *interaction_.aspect_ratio);
    if (!target) return false;
    resize_preview(QSize(round_px(target->width()), round_px(target->height())));
    return true;
}

// The hook runs after the geometry is set, so it reads the new rectangle. It marks changes made
// through this class, whereas geometry_changed follows Qt's move and resize events whatever caused
// them.
void PreviewWindow::set_preview_geometry(const QRect& rect) {
    setGeometry(rect);
    if (hooks_.geometry_set) hooks_.geometry_set();
}

void PreviewWindow::resize_preview(QSize size) {
    resize(size);
    if (hooks_.geometry_set) hooks_.geometry_set();
}

// The children overlap and have no common layout, so each resize has to place them again. The
// raises fix the stacking: content lowest, then title, grip and frame.
void PreviewWindow::place_children() {
    content_->setGeometry(rect());
    title_->setGeometry(0, 0, width(), kTitleHeight);
    grip_->setGeometry(width() - kGripSize, height() - kGripSize, kGripSize, kGripSize);
    frame_->setGeometry(rect());
    title_->raise();
    grip_->raise();
    frame_->raise();
}

// The full error goes to the log, while the user gets the shorter text, and only if a toast host
// is found for this window.
void PreviewWindow::drag_failed(const Error& error, const char* message) {
    const std::string text = error.full_text();
    log::warn(kClientPreviewTarget, message, {{"error", text}});
    if (ToastHost* host = toast_host_of(this)) host->push(ToastKind::Error, user_error_text(error));
}

// With the native frame, borders and caption are tested before the child areas, so the outer strip
// of the grip acts as a bottom-right border. Only a press that reaches the end counts as a body
// press and can become a click.
void PreviewWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    const QPointF position = event->position();
    press_in_content_ = false;
    if (native_frame_) {
        const Hit hit = native_hit(position);
        if (is_border(hit)) {
            // The start pointer and rectangle are kept in physical pixels. Each move is measured
            // from them, not from the previous move, so rounding errors do not add up.
            const qreal f = devicePixelRatioF();
            const QRect frame = frameGeometry();
            border_resize_ = BorderResize{hit, event->globalPosition() * f,
                                          QRect(round_px(frame.x() * f), round_px(frame.y() * f),
                                                round_px(frame.width() * f), round_px(frame.height() * f))};
            return;
        }
        if (hit == Hit::Caption) {
            if (auto moved = begin_native_window_drag(this); !moved)
                drag_failed(moved.error(), "failed to drag floating preview title");
            return;
        }
    }
    if (grip_->geometry().contains(position.toPoint())) {
        // The grip resizes even a locked preview, and arms no drag.
        *interaction_.resize_origin = ResizeOrigin{position, QSizeF(size())};
        return;
    }
    // A locked title swallows the press: no move starts, and since press_in_content_ stays false,
    // the release is no click.
    if (title_->geometry().contains(position.toPoint())) {
        if (*interaction_.drag_allowed) {
            if (auto moved = begin_native_window_drag(this); !moved)
                drag_failed(moved.error(), "failed to drag floating preview title");
        }
        return;
    }
    *interaction_.dragged = false;
    // The flag was cleared just before so that an earlier drag cannot suppress this press's click.
    // When locked, the position is dropped and no drag can follow.
    if (*interaction_.drag_allowed) {
        *interaction_.press_position = position;
    } else {
        interaction_.press_position->reset();
    }
    press_in_content_ = true;
}

// A border resize excludes everything else; otherwise the grip resize and then the body drag are
// examined. Each mode checks the left button itself, so it ends on a move without it even if no
// release event arrived.
void PreviewWindow::mouseMoveEvent(QMouseEvent* event) {
    const QPointF position = event->position();
    const bool left_held = event->buttons() & Qt::LeftButton;
    if (border_resize_) {
        if (!left_held) {
            border_resize_.reset();
        } else {
            const qreal f = devicePixelRatioF();
            const QPointF delta = event->globalPosition() * f - border_resize_->start_pointer;
            const int dx = round_px(delta.x());
            const int dy = round_px(delta.y());
            QRect r = border_resize_->start_rect;
            int left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
            const Hit edge = border_resize_->edge;
            // Only the dragged sides follow the pointer; a corner moves two of them.
            if (edge == Hit::Left || edge == Hit::TopLeft || edge == Hit::BottomLeft) left += dx;
            if (edge == Hit::Right || edge == Hit::TopRight || edge == Hit::BottomRight) right += dx;
            if (edge == Hit::Top || edge == Hit::TopLeft || edge == Hit::TopRight) top += dy;
            if (edge == Hit::Bottom || edge == Hit::BottomLeft || edge == Hit::BottomRight) bottom += dy;
            // Dragging the right edge of a 360 x 203 window by 120 at 16:9 and factor 1 proposes
            // 480 x 203, which becomes 480 x 270 with the top-left corner unmoved.
            const QRect kept =
                keep_aspect(edge, QRect(left, top, right - left, bottom - top), scale(), *interaction_.aspect_ratio);
            set_preview_geometry(QRect(round_px(kept.x() / f), round_px(kept.y() / f), round_px(kept.width() / f),
                                       round_px(kept.height() / f)));
        }
        event->accept();
        return;
    }
    // The grip's resize sees every move in the window.
    if (interaction_.resize_origin->has_value()) {
        if (!left_held) {
            interaction_.resize_origin->reset();
        } else {
            // Positions are relative to the window. Resizing leaves its top-left corner in place,
            // so this position stays comparable with the one stored at the press.
            const QSizeF size = grip_resize(**interaction_.resize_origin, position, *interaction_.aspect_ratio);
            resize_preview(QSize(round_px(size.width()), round_px(size.height())));
        }
    }
    // The body's drag: only moves over the preview count.
    if (rect().contains(position.toPoint())) {
        // Locking the preview during a press also disarms it here.
        if (!*interaction_.drag_allowed || !left_held) {
            interaction_.press_position->reset();
        } else if (interaction_.press_position->has_value() &&
                   drag_threshold_reached(**interaction_.press_position, position)) {
            // Disarmed before the move starts, so one press starts at most one move. The dragged
            // flag is set even if that start fails, so the release will not count as a click.
            interaction_.press_position->reset();
            *interaction_.dragged = true;
            if (auto moved = begin_native_window_drag(this); !moved)
                drag_failed(moved.error(), "failed to drag floating preview");
        }
    }
    // The shape is left alone while the button is held, so it does not flicker between zones
    // during a drag.
    if (!left_held) update_cursor(position);
    event->accept();
}

void PreviewWindow::mouseReleaseEvent(QMouseEvent* event) {
    // Sampled first because the next two lines clear the resize state.
    const bool was_resizing = resizing();
    border_resize_.reset();
    interaction_.resize_origin->reset();
    if (was_resizing && hooks_.resize_ended) hooks_.resize_ended();
    // A click needs a left release inside the window after a body press that never became a drag.
    // Moving 3 pixels still clicks; moving 5 while unlocked does not. A locked preview clicks
    // after any movement that ends inside.
    const bool click = event->button() == Qt::LeftButton && press_in_content_ &&
                       rect().contains(event->position().toPoint()) && !*interaction_.dragged;
    press_in_content_ = false;
    event->accept();
    // Runs last, so the hook finds no press or resize still in progress.
    if (click && hooks_.click) hooks_.click();
}

// Native zones win over the child areas. An unlocked title therefore shows an arrow with the
// native frame and a closed hand without it; the body shows the pointing hand.
void PreviewWindow::update_cursor(QPointF position) {
    Qt::CursorShape shape = Qt::PointingHandCursor;
    const Hit hit = native_frame_ ? native_hit(position) : Hit::Client;
    if (native_frame_ && hit != Hit::Client) {
        shape = cursor_of(hit);
    } else if (grip_->geometry().contains(position.toPoint())) {
        shape = Qt::SizeFDiagCursor;
    } else if (title_->geometry().contains(position.toPoint())) {
        shape = *interaction_.drag_allowed ? Qt::ClosedHandCursor : Qt::ArrowCursor;
    }
    if (cursor().shape() != shape) setCursor(shape);
}

// An earlier menu is closed before a new one is built, so at most one is open for the window.
// Without a build_menu hook the event is accepted and nothing is shown.
void PreviewWindow::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    if (!hooks_.build_menu) return;
    if (menu_) menu_->close();
    auto* menu = new QMenu(this);
    menu->setObjectName("preview-context-menu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu_ = menu;
    hooks_.build_menu(*menu);
    // popup() returns at once, so the menu has to outlive this handler; it deletes itself when
    // closed.
    menu->popup(event->globalPos());
}

void PreviewWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (hooks_.geometry_changed) hooks_.geometry_changed();
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The children are placed before the hook runs, so the hook sees them at their new size.
    place_children();
    if (hooks_.geometry_changed) hooks_.geometry_changed();
}

}  // namespace tavrik::ui::client_preview

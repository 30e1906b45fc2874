/*
 * Runs operations on a window through its handle: reading its bounds, placing, showing, closing or
 * raising it, and putting dialogs and toasts over it. Each operation checks the handle first and
 * answers with the kWindowNotFound error when it is empty. Bounds are logical, and a successful
 * result may still hold no rectangle.
 */
#include "ui/kit/window_ops.h"

#include <QTimer>
#include <QWindow>
#include <cmath>

namespace tavrik::ui {

namespace {

std::unexpected<Error> not_found() { return fail(kWindowNotFound); }

std::optional<QRectF> bounds_of(QWidget* window) {
    // A minimized window has no useful place on screen, so it reports no bounds rather than an
    // error.
    if (window->isMinimized()) return std::nullopt;
    const qreal scale = window->devicePixelRatioF();
    const QRect frame = window->frameGeometry();
    const QRect physical(
        static_cast<int>(std::lround(frame.x() * scale)), static_cast<int>(std::lround(frame.y() * scale)),
        static_cast<int>(std::lround(frame.width() * scale)), static_cast<int>(std::lround(frame.height() * scale)));
    // Rounding to whole device pixels first can shift the result slightly: at scale 1.5, x = 101
    // becomes 152 and returns as about 101.33.
    return logical_from_physical(physical, scale);
}

}  // namespace

QRectF logical_from_physical(const QRect& physical, qreal scale) {
    // Avoids dividing by zero or mirroring the rectangle.
    if (scale <= 0) scale = 1;
    return {physical.x() / scale, physical.y() / scale, physical.width() / scale, physical.height() / scale};
}

Result<std::optional<QRectF>> window_logical_bounds(const WindowHandle& window) {
    if (!window) return not_found();
    if (!window->isVisible()) return std::optional<QRectF>{};
    return bounds_of(window);
}

Result<std::optional<QRectF>> window_screen_bounds(const WindowHandle& window) {
    if (!window) return not_found();
    // Unlike window_logical_bounds, this also reports the frame of a hidden window.
    return bounds_of(window);
}

Result<> place_preview_window(const WindowHandle& window, const QRectF& bounds) {
    if (!window) return not_found();
    window->setGeometry(static_cast<int>(std::lround(bounds.x())), static_cast<int>(std::lround(bounds.y())),
                        static_cast<int>(std::lround(bounds.width())), static_cast<int>(std::lround(bounds.height())));
    return {};
}

Result<> set_preview_window_visible(const WindowHandle& window, bool hide) {
    if (!window) return not_found();
    if (hide) {
        window->hide();
    } else if (window->isMinimized()) {
        window->showNormal();
    } else {
        // Shows the window without taking the keyboard focus from the active one.
        window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        window->show();
    }
    return {};
}

Result<bool> window_is_open(const WindowHandle& window) {
    if (!window) return not_found();
    return window->isVisible();
}

Result<> remove_window(const WindowHandle& window) {
    if (!window) return not_found();
    QWidget* target = window;
    // Closing waits for the event loop, so a caller running inside this window can return first.
    // With `target` as context, the call is dropped if the window is destroyed earlier.
    QTimer::singleShot(0, target, [target] { target->close(); });
    return {};
}

Result<> open_window_dialog(const WindowHandle& window, const std::function<void(QWidget*)>& build) {
    if (!window) return not_found();
    build(window);
    return {};
}

Result<> show_window_notification(const WindowHandle& window, ToastKind kind, const QString& text) {
    if (!window) return not_found();
    ToastHost* host = toast_host_of(window);
    // A window without a central widget cannot carry toasts and gives the same error as an empty
    // handle.
    if (host == nullptr) return not_found();
    host->push(kind, text);
    return {};
}

Result<> activate_window(const WindowHandle& window) {
    if (!window) return not_found();
    window->raise();
    window->activateWindow();
    return {};
}

}  // namespace tavrik::ui

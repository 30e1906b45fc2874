#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/error.h"
#include "ui/kit/toast.h"

// Small updates of a window given by its handle. A window that no longer exists
// gives the caller the error "window not found".
namespace tavrik::ui {

using WindowHandle = QPointer<QWidget>;

inline constexpr const char* kWindowNotFound = "window not found";

// Bounds in logical pixels from bounds in device pixels and the window's scale factor.
QRectF logical_from_physical(const QRect& physical, qreal scale);

// Logical bounds of an open window that is not minimised; none otherwise.
Result<std::optional<QRectF>> window_logical_bounds(const WindowHandle& window);
// The same without the open test.
Result<std::optional<QRectF>> window_screen_bounds(const WindowHandle& window);
// Moves and sizes a preview window to a logical rectangle (rounded), without activating it.
Result<> place_preview_window(const WindowHandle& window, const QRectF& bounds);
// Hides, or shows without activating (restoring a minimised window).
Result<> set_preview_window_visible(const WindowHandle& window, bool hide);
// Whether the window is open (shown); false for a gone window.
Result<bool> window_is_open(const WindowHandle& window);
// Closes the window once the current update has ended.
Result<> remove_window(const WindowHandle& window);
// Opens a dialog built for the window.
Result<> open_window_dialog(const WindowHandle& window, const std::function<void(QWidget*)>& build);
// Pushes a toast into the window's notification list.
Result<> show_window_notification(const WindowHandle& window, ToastKind kind, const QString& text);
// Brings the window to the front with the focus.
Result<> activate_window(const WindowHandle& window);

}  // namespace tavrik::ui

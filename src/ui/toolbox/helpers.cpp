/*
 * Reads input text and carries messages to the user: report_toolbox_error logs a failure and
 * queues its toast, and the queued call later has show_toolbox_notification push it into the
 * window, where a failed push ends as a logged warning.
 */
#include "ui/toolbox/helpers.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "core/log.h"
#include "ui/kit/user_error.h"

namespace tavrik::ui::toolbox {

std::string input_text(const Toolbox& toolbox, InputName name) { return toolbox.input(name).text().toStdString(); }

// The queued call holds copies of the window handle, kind and text and no reference to the
// Toolbox, so it can run after the Toolbox is destroyed.
void queue_toolbox_notification(Toolbox& toolbox, ToastKind kind, const QString& text) {
    // Deferred on the application, not the Toolbox: a toast queued just before the
    // Toolbox goes away still reaches its window.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [window = toolbox.window, kind, text] { show_toolbox_notification(window, kind, text); }, Qt::QueuedConnection);
}

void show_toolbox_notification(const WindowHandle& window, ToastKind kind, const QString& text) {
    if (auto shown = show_window_notification(window, kind, text); !shown) {
        log::warn(kLogTarget, "failed to show toolbox notification", {{"error", shown.error().full_text()}});
    }
}

void report_toolbox_error(Toolbox& toolbox, const Error& error) {
    const std::string text = error.full_text();
    if (log::enabled(log::Level::Error, kLogTarget)) {
        log::error(kLogTarget, "toolbox operation failed", {{"error", text}});
    }
    queue_toolbox_notification(toolbox, ToastKind::Error, user_error_text(error));
}

}  // namespace tavrik::ui::toolbox

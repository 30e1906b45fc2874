#pragma once

#include <QString>
#include <string>

#include "core/error.h"
#include "ui/kit/toast.h"
#include "ui/kit/window_ops.h"
#include "ui/toolbox/toolbox.h"

// The helpers every toolbox operation reads its inputs and reports through.
namespace tavrik::ui::toolbox {

// The input's whole current text, untrimmed.
std::string input_text(const Toolbox& toolbox, InputName name);

// Shows a toast in the Toolbox's window after the current update (never from inside it;
// toasts queued in one update appear in that order).
void queue_toolbox_notification(Toolbox& toolbox, ToastKind kind, const QString& text);
// The deferred step: pushes the toast into the window, or logs WARN "failed to show
// toolbox notification" with "window not found" when the window is gone.
void show_toolbox_notification(const WindowHandle& window, ToastKind kind, const QString& text);

// A failed toolbox operation: ERROR "toolbox operation failed" with the error's full text
// (when that level is on), and always an error toast with the same text.
void report_toolbox_error(Toolbox& toolbox, const Error& error);

}  // namespace tavrik::ui::toolbox

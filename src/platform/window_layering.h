#pragma once

#include <cstdint>

#include "core/error.h"

// Keeping one of our own top-level windows above the others.
namespace tavrik::platform {

// Asks the window manager to keep the (shown) window above others and to leave it out of
// the taskbar and the pager (EWMH _NET_WM_STATE_ABOVE, _SKIP_TASKBAR, _SKIP_PAGER).
// `native_window` is the window's native id (QWidget::winId()). Without a window manager
// nothing answers the request, which is not an error.
Result<> keep_window_above(std::uint64_t native_window);

}  // namespace tavrik::platform

/*
 * Keeps the picture of a game window and its caption in step with the preview window that shows
 * them. The check yields either a ratio or the reason to stop showing the game. The update sends
 * the host the picture's size first and the caption second, so a failed caption does not cost the
 * picture. Hiding clears the available flag, which turns later updates into no-ops until it is set
 * again.
 */
#include "ui/multibox/client_preview/windows.h"

#include <QWidget>

#include "core/error_text.h"
#include "core/log.h"
#include "tools/clients/windows.h"
#include "ui/multibox/client_preview/geometry.h"

namespace tavrik::ui::client_preview {

// The owner is compared as well as the handle, since the system can give a closed window's handle
// to another process. The ratio is returned but not stored; 1920 x 1080 gives about 1.78.
Result<float> NativePreview::check_game_window() {
    if (!system->window_exists(game_window)) return fail(kGameWindowClosed);
    const std::uint32_t owner = system->window_process_id(game_window);
    const std::string title = system->window_title(game_window);
    // Choosing a character changes the title but keeps the preview.
    if (owner != pid || !tools::clients::is_game_title(title)) return fail(kGameWindowChanged);
    // Has to come before the size is read, as a minimised window has no usable client area.
    if (system->is_minimized(game_window)) return aspect;
    auto size = system->client_size(game_window);
    if (!size) return fail(kGameSizeUnreadable);
    if (size->width <= 0 || size->height <= 0) return fail(kGameSizeInvalid);
    return float(size->width) / float(size->height);
}

Result<> NativePreview::update_thumbnail(QWidget* window) {
    if (!available) return {};
    if (window == nullptr) return fail("无法读取小窗尺寸");
    const qreal f = window->devicePixelRatioF();
    // Physical pixels: a width of 320 at a factor of 1.5 becomes 480. An empty window leaves the
    // thumbnail as it was and counts as success.
    const int width = round_px(window->width() * f);
    const int height = round_px(window->height() * f);
    if (width <= 0 || height <= 0) return {};
    const bool menu = *menu_open;
    if (auto updated = host->update_thumbnail(thumbnail, {{0, 0, width, height}, !menu}); !updated) {
        return fail(user_error(kThumbnailUpdateFailed, updated.error()));
    }
    // The caption shows only with the picture, and is handed over only when it changed.
    if (menu || !window->isVisible()) return {};
    const CaptionInput input{width, height, scale, *drag_allowed, caption_text, current};
    // Redrawn after every size change, also while the user still drags the border.
    if (caption_shown == input) return {};
    auto caption = render_caption_layers(input);
    if (!caption) {
        log::warn(kWindowsTarget, "cannot allocate transparent preview caption",
                  {{"error", caption.error().full_text()}});
        return {};
    }
    if (auto shown = host->set_overlay(thumbnail, {caption->strip, caption->frame, caption->frame_rgb}); !shown) {
        log::warn(kWindowsTarget, "cannot present transparent preview caption", {{"error", shown.error().full_text()}});
        return {};
    }
    // Stored only once the host has accepted the layers, so a failed drawing or hand-over is tried
    // again at the next update.
    caption_shown = input;
    return {};
}

void NativePreview::hide_unavailable_preview() {
    available = false;
    if (auto hidden = host->update_thumbnail(thumbnail, {{0, 0, 0, 0}, false}); !hidden) {
        log::warn(kWindowsTarget, "failed to hide unavailable DWM preview", {{"result", hidden.error().full_text()}});
    }
}

void close_native_preview(std::unique_ptr<NativePreview> native) {
    if (!native) return;
    if (native->host) native->host->unregister_thumbnail(native->thumbnail);
}

}  // namespace tavrik::ui::client_preview

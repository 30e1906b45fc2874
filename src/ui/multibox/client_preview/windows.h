#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/thumbnails.h"
#include "platform/window_system.h"
#include "ui/multibox/client_preview/caption.h"

class QWidget;

// The native part of a live preview: the thumbnail of the game window drawn into the
// preview window, the caption laid over it, and the checks of the game window behind it.
namespace tavrik::ui::client_preview {

inline constexpr const char* kWindowsTarget = "tavrik::ui::client_preview::windows";

struct NativePreview {
    std::shared_ptr<bool> drag_allowed;  // the interaction's cells
    std::shared_ptr<bool> menu_open;
    tools::clients::WindowHandle game_window = 0;
    platform::ThumbnailId thumbnail = 0;
    std::optional<Error> last_error;  // of a thumbnail update made by a move or resize
    QString caption_text;
    std::uint32_t pid = 0;
    float aspect = 16.0f / 9.0f;
    float scale = 1.0f;
    bool available = true;
    bool current = false;
    std::shared_ptr<platform::ThumbnailHost> host;
    std::shared_ptr<tools::clients::WindowSystem> system;
    std::optional<CaptionInput> caption_shown;  // the caption last handed to the host

    // The game picture's ratio now (the stored one while the game is minimised), or why
    // the game window can no longer be shown.
    Result<float> check_game_window();
    // Fits the thumbnail to the preview window and lays the caption over it (handing a
    // new caption to the host only when it changed, so also at every size change while
    // the user resizes the window). Does nothing while unavailable.
    Result<> update_thumbnail(QWidget* window);
    // Hides the thumbnail and its caption until a check succeeds again.
    void hide_unavailable_preview();
};

// Releases the thumbnail with its caption; failures are not reported.
void close_native_preview(std::unique_ptr<NativePreview> native);

// Texts of failures.
inline constexpr const char* kGameWindowClosed = "游戏窗口已关闭，等待列表自动更新";
inline constexpr const char* kGameWindowChanged = "游戏窗口身份发生变化，等待列表自动更新";
inline constexpr const char* kGameSizeUnreadable = "无法读取游戏画面尺寸";
inline constexpr const char* kGameSizeInvalid = "游戏画面尺寸无效";
inline constexpr const char* kThumbnailUpdateFailed = "无法更新游戏预览 · ";

}  // namespace tavrik::ui::client_preview

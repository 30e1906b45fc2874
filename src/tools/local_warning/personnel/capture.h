#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "platform/window_system.h"
#include "tools/local_warning/image.h"

// A fresh picture of one game client window for recognition: the window is looked up
// anew, checked (game title, game process, not minimised) and captured, also when
// other windows cover it.
namespace tavrik::tools::local_warning {

// Errors of this module are the user's texts; Error::message() holds them.
inline constexpr const char* kWindowClosed = "EVE 窗口已关闭，请刷新窗口列表";
inline constexpr const char* kNotEveWindow = "只能捕获 EVE 窗口";
inline constexpr const char* kNotGameProcess =
    "该窗口不是 EVE 游戏客户端，或无法验证所属进程；请刷新角色列表后重新选择";
inline constexpr const char* kRestoreFirst = "请先还原 EVE 窗口，再识别人员列表";
inline constexpr const char* kCaptureFailedPrefix = "无法捕获 EVE 窗口：";

Result<Frame> capture_eve_window(clients::WindowSystem& windows, std::uint32_t window);

struct FrameCapture {
    std::string png_data_url;  // "data:image/png;base64,..."
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The window as a PNG data URL, for the page's canvas.
Result<FrameCapture> frame_capture_job(clients::WindowSystem& windows, std::uint32_t window);

// An RGBA frame as PNG bytes.
Result<QByteArray> encode_frame_png(const Frame& frame);

}  // namespace tavrik::tools::local_warning

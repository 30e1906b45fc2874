#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/window_system.h"

// The running game clients among the desktop's top-level windows: listing them,
// finding one again, bringing one to the front and capturing one as a PNG.
namespace tavrik::tools::clients {

inline constexpr std::string_view kLogTarget = "tavrik::tools::clients::windows";

// One game client window, a plain value.
struct ClientWindow {
    std::string title;       // the window text when listed, untrimmed
    std::uint32_t hwnd = 0;  // the low 32 bits of the window handle
    std::uint32_t pid = 0;   // the owning process
    bool minimized = false;  // minimised when listed

    bool operator==(const ClientWindow&) const = default;
};

// The list order: title bytes, then pid, then hwnd, all ascending.
bool client_order(const ClientWindow& a, const ClientWindow& b);

// Whether a window title names a game client: trimmed "EVE" or "EVE Online",
// or untrimmed beginning with "EVE - ".
bool is_game_title(std::string_view title);

// The key under which per-client settings are kept.
std::string client_key(const ClientWindow& client);

// Whether the process's executable is named "exefile.exe" (ASCII case ignored).
bool is_game_process(WindowSystem& system, std::uint32_t pid);

// Whether a process name or executable path names the game.
bool is_eve_executable(std::string_view name);

// All game client windows, sorted.
Result<std::vector<ClientWindow>> list_game_windows(WindowSystem& system);

// The client's current state in a fresh list.
Result<ClientWindow> find_client_window(WindowSystem& system, const ClientWindow& target);

// Restores the client and brings it to the foreground.
Result<> focus_game_window(WindowSystem& system, const ClientWindow& target);

// A PNG of the client, scaled to fit 640 x 400.
Result<QByteArray> capture_client_window(WindowSystem& system, const ClientWindow& target);

// Error texts shown to the user. The enumeration's " · " is followed by the cause's
// phrase (core/error_text.h); the system's own text stays in the error's chain.
inline constexpr std::string_view kEnumerateFailed = "无法枚举游戏窗口 · ";
inline constexpr std::string_view kClientGone = "EVE 窗口已关闭或身份发生变化，等待列表自动更新";
inline constexpr std::string_view kDuplicateTitle = "同一进程存在多个同名游戏窗口，等待列表自动更新后重试";
inline constexpr std::string_view kFocusRefused =
    "窗口管理器未允许切换焦点，请点击预览画面重试；若游戏以管理员启动，请使用相同权限运行本软件";
inline constexpr std::string_view kClientMinimized = "游戏窗口已最小化，请还原游戏后查看预览";
inline constexpr std::string_view kCaptureFailed = "无法捕获游戏窗口；最小化窗口可能不可捕获";

}  // namespace tavrik::tools::clients

#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tools/logs/chat_message.h"

// One pass over the game's chat-log folder: the newest messages of its newest files.
namespace tavrik::tools::logs {

inline constexpr std::string_view kLogTarget = "tavrik::tools::logs";

inline constexpr std::size_t kFilesPerPass = 40;
inline constexpr std::uint64_t kMaxChatLogBytes = 33'554'432;  // 32 MiB
inline constexpr std::size_t kMessagesPerFile = 500;
inline constexpr std::size_t kMessagesPerPass = 500;

// The pass's own error, and the reasons a file is passed over (logged, not returned).
inline constexpr std::string_view kFolderMissing = "聊天日志目录不存在：";
inline constexpr std::string_view kFileOverLimit = "日志超过 32MB：";
inline constexpr std::string_view kReadFailed = "读取日志失败：";
inline constexpr std::string_view kReadOverLimit = "日志过大（超过 32MB）：";
inline constexpr std::string_view kDecodeFailed = "日志解码失败：";

// Reads the 40 newest `.txt` files of `dir` (regular files only; names compared ASCII
// case-insensitively; equal times in name order) and returns their messages, at most the
// last 500 of each file and the newest 500 in all, sorted by time and then identity key,
// each identity once. A file is read again only when its last-write time or size changed.
// A file that is too large, unreadable, undecodable or gone is passed over with one
// warning per version of it; only a folder that is missing, not a folder or cannot be
// listed fails the pass ("聊天日志目录不存在：" and the folder, or the system's error).
Result<std::vector<ChatMessage>> scan_chat_logs(ChatLogCache& cache, const std::filesystem::path& dir);

}  // namespace tavrik::tools::logs

#pragma once

#include <filesystem>
#include <optional>
#include <vector>

// Which folder holds the game's chat logs.
namespace tavrik::tools::logs {

// The game's chat-log folder below a Documents folder.
inline const std::filesystem::path kChatLogsBelowDocuments = std::filesystem::path("EVE") / "logs" / "Chatlogs";

// The folder to read: `saved` (the chat-log folder of tools.json) when it is not empty and
// is an existing folder (links followed); else the first `EVE/logs/Chatlogs` that exists
// below one of `documents_folders`, in their order; else `saved` when it is not empty;
// else nothing.
std::optional<std::filesystem::path> default_chat_log_dir(const std::optional<std::filesystem::path>& saved,
                                                          const std::vector<std::filesystem::path>& documents_folders);

}  // namespace tavrik::tools::logs

#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace tavrik::platform {
class GameFolders;
}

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

// The Documents folders searched for the chat logs, in order: the desktop's documents
// folder (Wine often links a prefix's Documents there), then each Wine/Proton prefix's
// Documents in the order the game-folders layer lists the prefixes.
std::vector<std::filesystem::path> chat_log_documents_folders(const platform::GameFolders& folders);

// The chat-log folder for the saved one on this machine: the entry point of the toolbox
// (its "logs" input at start) and of the local warning's Local-systems loop. Pass
// `*platform::game_folders()`.
std::optional<std::filesystem::path> default_chat_log_dir(const std::optional<std::filesystem::path>& saved,
                                                          const platform::GameFolders& folders);

}  // namespace tavrik::tools::logs

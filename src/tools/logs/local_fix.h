#pragma once

#include <optional>
#include <string_view>

#include "tools/logs/chat_message.h"

// What a Local channel log says about where its character is: the game's system message
// "Channel changed to Local : <system>" written each time the character changes system.
namespace tavrik::tools::logs {

// The longest system name taken from a Local message, in bytes.
inline constexpr std::size_t kMaxSystemNameBytes = 100;

// The system a Local system message names, with the message's listener and time; nothing
// for any other message (another sender or text, or a name that is empty or too long).
std::optional<LocalFix> local_system_from_message(const ChatMessage& message);

// Whether a file name names a Local log: "local_" or "本地_" at the start (ASCII case
// ignored) and ".txt" at the end.
bool is_local_log_name(std::string_view file_name);

// Whether a message is of the Local channel ("本地", or "local" in any ASCII case) and was
// heard by a named character.
bool is_local_channel_message(const ChatMessage& message);

// The newest fix among a Local log's messages; for equal times the later line wins.
std::optional<LocalFix> newest_local_fix(const std::vector<ChatMessage>& messages);

}  // namespace tavrik::tools::logs

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/logs/chat_message.h"

// What the chat panel derives from the loaded chat messages on every render.
namespace tavrik::ui::toolbox_chat {

using tools::logs::ChatMessage;

// The translation cache key of a message: the compact JSON array of its time in whole
// Unix seconds, its channel, sender and text. The listener is left out, so one line
// logged by two of the user's characters shares one translation.
std::string chat_message_identity(const ChatMessage& message);

// The messages to show, newest first: those of the selected character and channel;
// with no character selected, a line logged by several characters (same channel,
// sender, second and text) once, as its newest copy.
std::vector<const ChatMessage*> visible_chat_messages(const std::vector<ChatMessage>& messages,
                                                      const std::optional<std::string>& character,
                                                      const std::optional<std::string>& channel);

// The distinct non-empty listeners of all messages, in ascending byte order.
std::vector<std::string> chat_characters(const std::vector<ChatMessage>& messages);

// The distinct channels of the character's messages (of all messages when none is
// selected), in ascending byte order.
std::vector<std::string> chat_channels(const std::vector<ChatMessage>& messages,
                                       const std::optional<std::string>& character);

}  // namespace tavrik::ui::toolbox_chat

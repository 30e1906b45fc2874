/*
 * Selects and orders loaded chat messages for display and builds the string keys that identify
 * them. The results of visible_chat_messages() point into the caller's vector, so they are valid
 * only while that vector is unchanged.
 */
#include "ui/translation/chat_messages.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <unordered_set>

namespace tavrik::ui::toolbox_chat {

std::string chat_message_identity(const ChatMessage& message) {
    const nlohmann::json key = {message.time.time_since_epoch().count(), message.channel, message.sender, message.text};
    // Compact output. Invalid UTF-8 is replaced rather than making dump() throw, since log text
    // may hold arbitrary bytes.
    return key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Channel, sender, second and text, each preceded by its length so no two differ
// only in where one ends.
std::string duplicate_key(const ChatMessage& m) {
    // Channel "a" with sender "bc" begins 1:a2:bc, while "ab" with "c" begins 2:ab1:c.
    std::string key;
    for (std::string_view part : {std::string_view(m.channel), std::string_view(m.sender), std::string_view(m.text)}) {
        key += std::to_string(part.size());
        key += ':';
        key += part;
    }
    key += std::to_string(m.time.time_since_epoch().count());
    return key;
}

}  // namespace

std::vector<const ChatMessage*> visible_chat_messages(const std::vector<ChatMessage>& messages,
                                                      const std::optional<std::string>& character,
                                                      const std::optional<std::string>& channel) {
    std::vector<const ChatMessage*> visible;
    std::unordered_set<std::string> seen;
    // Walks backwards, so input ordered oldest first comes out newest first and the first copy met
    // is the newest.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (character && it->listener != *character) continue;
        if (channel && it->channel != *channel) continue;
        // Duplicates are dropped only with no character selected. insert() reports false for a key
        // already seen.
        if (!character && !seen.insert(duplicate_key(*it)).second) continue;
        visible.push_back(&*it);
    }
    return visible;
}

std::vector<std::string> chat_characters(const std::vector<ChatMessage>& messages) {
    std::set<std::string> names;
    for (const auto& m : messages) {
        if (!m.listener.empty()) names.insert(m.listener);
    }
    return {names.begin(), names.end()};
}

std::vector<std::string> chat_channels(const std::vector<ChatMessage>& messages,
                                       const std::optional<std::string>& character) {
    // The set both removes repeats and sorts.
    std::set<std::string> names;
    for (const auto& m : messages) {
        if (!character || m.listener == *character) names.insert(m.channel);
    }
    return {names.begin(), names.end()};
}

}  // namespace tavrik::ui::toolbox_chat

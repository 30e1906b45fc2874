/*
 * Turns parsed chat messages into the place a character was last reported to be. The newest-fix
 * search drops messages of other channels, hands the rest to the parser of the system message, and
 * keeps the result with the greatest time. The parser itself checks only sender and text, so a
 * caller that uses it directly has to check the channel. The file-name test stands apart and needs
 * no message.
 */
#include "tools/logs/local_fix.h"

#include <array>

#include "tools/logs/text.h"

namespace tavrik::tools::logs {

namespace {

// The game's own sender, in its English and Chinese spellings.
bool is_system_sender(std::string_view sender) {
    return ascii_iequals(sender, "EVE System") || ascii_iequals(sender, "EVE 系统") || ascii_iequals(sender, "EVE系统");
}

constexpr std::array<std::string_view, 4> kChangedPrefixes = {
    "Channel changed to Local :", "Channel changed to Local:", "频道更换为本地：", "频道更换为本地:"};

constexpr std::string_view kFullWidthAsterisk = "\xEF\xBC\x8A";  // "＊"

}  // namespace

std::optional<LocalFix> local_system_from_message(const ChatMessage& message) {
    if (!is_system_sender(message.sender)) return std::nullopt;
    std::string_view name;
    bool found = false;
    for (const std::string_view prefix : kChangedPrefixes) {
        if (message.text.starts_with(prefix)) {
            name = std::string_view(message.text).substr(prefix.size());
            found = true;
            break;
        }
    }
    if (!found) return std::nullopt;
    // The game marks some systems with a trailing asterisk.
    for (;;) {
        // Spaces and asterisks can alternate, so each pass removes one of them until neither is
        // left: " Jita * " loses a space, the asterisk and another space, giving " Jita".
        if (const std::size_t n = trailing_space_length(name)) {
            name.remove_suffix(n);
        } else if (name.ends_with('*')) {
            name.remove_suffix(1);
        } else if (name.ends_with(kFullWidthAsterisk)) {
            name.remove_suffix(kFullWidthAsterisk.size());
        } else {
            break;
        }
    }
    // The loop worked only on the end; this removes the space that follows the colon.
    name = trim(name);
    if (name.empty() || name.size() > kMaxSystemNameBytes) return std::nullopt;
    return LocalFix{message.listener, std::string(name), message.time};
}

bool is_local_log_name(std::string_view name) {
    return (ascii_istarts_with(name, "local_") || name.starts_with("本地_")) && ascii_iends_with(name, ".txt");
}

bool is_local_channel_message(const ChatMessage& message) {
    return !message.listener.empty() && (message.channel == "本地" || ascii_iequals(message.channel, "local"));
}

std::optional<LocalFix> newest_local_fix(const std::vector<ChatMessage>& messages) {
    std::optional<LocalFix> newest;
    for (const ChatMessage& message : messages) {
        if (!is_local_channel_message(message)) continue;
        auto fix = local_system_from_message(message);
        // With >= a later message of equal time replaces the earlier one, so input order decides
        // ties.
        if (fix && (!newest || fix->time >= newest->time)) newest = std::move(fix);
    }
    return newest;
}

}  // namespace tavrik::tools::logs

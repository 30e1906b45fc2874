#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the game's chat logs hold, as the rest of the program reads it: one parsed
// message line, and the per-file caches that keep a scan pass cheap.
namespace tavrik::tools::logs {

// A chat log's time stamp: whole seconds, no zone; the program counts it as UTC.
using LogTime = std::chrono::sys_seconds;
// A file's last-write time as the folder listing reported it.
using FileTime = std::filesystem::file_time_type;

// One message line of a chat log.
struct ChatMessage {
    std::string id;        // identity key: [unix seconds,"channel","listener","sender","text"]
    std::string channel;   // last channel-name header above the line, else the file's channel
    std::string listener;  // last listener header above the line; empty while none was seen
    std::string sender;    // trimmed, never empty
    std::string text;      // trimmed, never empty; only the message's first line
    LogTime time{};        // the line's time stamp

    bool operator==(const ChatMessage&) const = default;
};

enum class ChatLogEncoding { Utf16Le, Utf16Be, Utf8 };

// One file's messages as the last pass read them.
struct CachedChatLog {
    std::vector<ChatMessage> messages;  // file order, at most 500
    FileTime modified{};
    std::uint64_t size = 0;
};

// Per-file cache of the chat-log scan; owned by its caller and lent to each pass.
using ChatLogCache = std::map<std::filesystem::path, CachedChatLog>;

// One sighting of a character's solar system in its Local log.
struct LocalFix {
    std::string listener;
    std::string system;  // 1 to 100 bytes
    LogTime time{};

    bool operator==(const LocalFix&) const = default;
};

struct CachedLocalLog {
    std::uint64_t size = 0;
    FileTime modified{};
    std::optional<LocalFix> fix;  // the newest fix in the file
};

// Per-file cache of the Local-system tracking; owned by its caller.
using LocalLogCache = std::map<std::filesystem::path, CachedLocalLog>;

// Character name to the solar system its Local log last named.
using LocalSystems = std::map<std::string, std::string>;

}  // namespace tavrik::tools::logs

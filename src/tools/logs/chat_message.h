#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/logs/folder_index.h"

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

// Per-file cache of the chat-log scan; owned by its caller and lent to each pass. It is
// the map from file path to its entry, plus a live view of the folder's files and the
// last pass's result, which a pass with nothing changed returns without reading again.
// A copy is a full cache without the folder watch (its first pass lists in full).
struct ChatLogCache : std::map<std::filesystem::path, CachedChatLog> {
    FolderIndex folder;
    std::optional<std::filesystem::path> result_dir;  // the folder of `result`, when it is current
    std::vector<ChatMessage> result;
};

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

// Character name to the solar system its Local log last named.
using LocalSystems = std::map<std::string, std::string>;

// Per-file cache of the Local-system tracking; owned by its caller. Like the scan's
// cache it keeps a live view of the folder and the last result.
struct LocalLogCache : std::map<std::filesystem::path, CachedLocalLog> {
    FolderIndex folder;
    std::optional<std::filesystem::path> result_dir;
    LocalSystems result;
};

}  // namespace tavrik::tools::logs

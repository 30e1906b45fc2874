#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/logs/chat_message.h"

// The listening state of channel intel and the alerts it raises.
namespace tavrik::tools::channels {

using logs::ChatMessage;
using UtcTime = std::chrono::system_clock::time_point;

// The solar-system directory of the game's web API, loaded once and shared read-only.
struct SolarSystemDirectory;

// One intel alert: a report that named a solar system.
struct IntelAlert {
    std::optional<std::uint64_t> jumps;  // from the current system; absent when no count could be had
    ChatMessage message;                 // the report that raised it
    std::string system;                  // the directory's spelling
    UtcTime raised_at{};                 // the poll's current time

    // The alert's message key: its message's identity key.
    const std::string& key() const { return message.id; }
};

// What the user chose when listening started, untrimmed.
struct ListenSettings {
    std::string channel;
    std::string character;
    std::string origin;  // empty: follow the character's Local log
};

// The listening state; copied whole into every poll job and replaced by the job's copy.
struct ChannelMonitor {
    ListenSettings settings;
    std::optional<std::uint64_t> origin_id;
    std::vector<IntelAlert> alerts;                                // newest first, at most 100
    std::map<std::string, logs::LogTime> seen;                     // message id to message time
    std::map<std::uint64_t, std::optional<std::uint64_t>> routes;  // destination id to jumps
    std::map<std::uint64_t, UtcTime> route_retry_at;               // failed destinations: when to ask again
    std::shared_ptr<const SolarSystemDirectory> directory;
    UtcTime started_at{};
    UtcTime next_directory_attempt{};
};

// The announcement state held by the toolbox.
struct IntelSpeech {
    std::deque<std::string> queue;  // message keys waiting to be announced
    std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> announced;
};

}  // namespace tavrik::tools::channels

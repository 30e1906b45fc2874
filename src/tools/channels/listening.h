#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tools/channels/game_api.h"
#include "tools/channels/intel_types.h"

// Listening to one chat channel as heard by one character: which messages count, the
// baseline of those already handled, the search for system names, the jump counts and
// the list of live alerts.
namespace tavrik::tools::channels {

inline constexpr std::chrono::seconds kStartGrace{2};    // messages from started_at - 2 s
inline constexpr std::chrono::seconds kFutureGrace{30};  // ... up to now + 30 s
inline constexpr std::int64_t kMaxAgeSeconds = 179;      // whole seconds; 180 is too old
inline constexpr std::chrono::seconds kDirectoryRetryPause{60};
inline constexpr std::size_t kMaxAlerts = 100;

inline constexpr std::string_view kNoCharacter = "请选择监听角色";
inline constexpr std::string_view kNoChannel = "请选择需要监听的频道";
inline constexpr std::string_view kDirectoryFailed = "无法加载预警星系列表";

// Whole seconds from `then` to `now`, truncated towards zero (negative for a future time).
std::int64_t age_seconds(UtcTime then, UtcTime now);

// A new listening state, or "请选择监听角色" / "请选择需要监听的频道" for a blank character
// or channel.
Result<ChannelMonitor> start_channel_listening(const ListenSettings& settings, UtcTime now);

// Whether a message is of the listened channel and character (both compared trimmed,
// ASCII case ignored), not from the game itself, and within the time window.
bool message_counts_for_intel(const ChannelMonitor& monitor, const ChatMessage& message, UtcTime now);

// Makes the messages that count now the baseline, so they never raise alerts.
void build_message_baseline(ChannelMonitor& monitor, const std::vector<ChatMessage>& messages, UtcTime now);

// Drops alerts older than 179 whole seconds and baseline entries of such messages.
void expire_intel_alerts(ChannelMonitor& monitor, UtcTime now);

// The current system: the typed origin (trimmed), else the listening character's system
// from the Local logs; nothing when neither is known.
std::optional<std::string> origin_system_name(const ChannelMonitor& monitor, const logs::LocalSystems& local_systems);

// Handles one poll's messages (sorted by time, then identity key): raises an alert for
// each new report that names a system, with its jump count, and withdraws alerts on clear
// reports ("clr", "cls"). Loads the directory when first needed (at most once a minute;
// a failure gives "无法加载预警星系列表" over its cause). Returns the alerts raised.
Result<std::vector<IntelAlert>> process_intel_messages(ChannelMonitor& monitor,
                                                       const std::vector<ChatMessage>& messages,
                                                       const logs::LocalSystems& local_systems, UtcTime now,
                                                       GameApi& api);

// Whether a report withdraws alerts: one of its runs of ASCII letters is "clr" or "cls".
bool is_clear_report(std::string_view text);

}  // namespace tavrik::tools::channels

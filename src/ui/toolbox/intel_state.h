#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/channels/intel_types.h"
#include "tools/logs/chat_message.h"
#include "ui/kit/window_ops.h"

// The Toolbox's channel-intel fields: listening, alerts, announcements and the chat-log
// caches lent to each poll.
namespace tavrik::ui::toolbox {

using tools::channels::ChannelMonitor;
using tools::channels::IntelAlert;

// (character name, system name).
using AlertPair = std::pair<std::string, std::string>;
using MonotonicInstant = std::chrono::steady_clock::time_point;

struct IntelState {
    std::optional<ChannelMonitor> channel_monitor;  // present exactly while listening
    std::vector<IntelAlert> intel_alerts;           // "当前预警"
    std::vector<IntelAlert> alert_history;          // "预警记录", newest first
    std::size_t alert_tab = 0;                      // 0 current alerts, 1 records
    std::optional<WindowHandle> overlay_window;
    std::map<AlertPair, MonotonicInstant> recent_alert_keys;  // last warning toast per pair
    std::deque<std::string> speech_queue;                     // message keys to announce
    std::map<AlertPair, MonotonicInstant> announced_alerts;   // last announcement per pair
    bool speaking = false;
    bool voice_alerts = true;            // "语音播报"
    bool manual_alert_position = false;  // the current system is the "origin" input
    bool poll_in_flight = false;
    std::set<std::string> cleared_alert_keys;  // cleared while a poll was in flight
    std::optional<std::filesystem::path> listening_log_directory;
    tools::logs::ChatLogCache chat_log_cache;
    tools::logs::LocalLogCache local_log_cache;
    tools::logs::LocalSystems local_systems;  // character to current system
};

}  // namespace tavrik::ui::toolbox

#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "tools/channels/game_api.h"
#include "tools/channels/intel_types.h"
#include "tools/logs/chat_message.h"
#include "ui/toolbox/toolbox.h"

// The Toolbox's side of channel intel: the chat-log poll (one background job at a time)
// and its completion, starting and stopping to listen, clearing alerts, and speaking the
// alerts one announcement at a time.
namespace tavrik::ui::toolbox::intel {

using tools::channels::ChannelMonitor;
using tools::channels::IntelAlert;
using tools::logs::ChatMessage;

inline constexpr std::size_t kMaxAlertHistory = 200;
inline constexpr long long kToastPairSeconds = 60;

// What one poll job is given (copies and the moved caches) and what it gives back.
struct PollJob {
    std::optional<ChannelMonitor> monitor;  // absent when not listening
    std::filesystem::path folder;
    tools::logs::ChatLogCache chat_cache;
    tools::logs::LocalLogCache local_cache;
    bool start = false;
    bool report_errors = false;
};

struct PollOutcome {
    tools::logs::ChatLogCache chat_cache;
    tools::logs::LocalLogCache local_cache;
    Result<std::vector<ChatMessage>> messages = std::vector<ChatMessage>{};  // an error: the scan failed
    tools::logs::LocalSystems local_systems;
    std::optional<ChannelMonitor> monitor;
    std::optional<Result<std::vector<IntelAlert>>> raised;  // absent without a listening state
    std::filesystem::path folder;
    bool start = false;
    bool report_errors = false;
};

// The job's body (chat_log_job): scan, Local tracking, then the listening when there is a
// listening state. Runs on a background thread.
PollOutcome run_chat_log_poll(PollJob job, const Clock& clock, tools::channels::GameApi& api);

// Starts one poll unless one runs. `start` begins listening (after checking the inputs);
// `report_errors` shows a failed scan even when not listening.
void poll_chat_logs(Toolbox& toolbox, bool start, bool report_errors);
// The poll's completion on the UI thread.
void apply_chat_log_poll(Toolbox& toolbox, PollOutcome outcome);

// "tool-monitor": stops when listening, else starts.
void toggle_monitoring(Toolbox& toolbox);
// Removes the alerts of one report (its message key), or all alerts; while a poll runs the
// keys are remembered so that its result does not bring them back.
void clear_intel_alerts(Toolbox& toolbox, const std::optional<std::string>& key);

// Speaks the next queued announcement when spoken alerts are on and nothing is spoken.
void speak_next_intel_alert(Toolbox& toolbox);
// The speech job's completion.
void finish_intel_speech(Toolbox& toolbox, Result<> result);

// The current alerts from the listening state's: those younger than 180 s and not
// cleared, sorted stably by jumps with the alerts without a count last.
std::vector<IntelAlert> current_alerts(const std::vector<IntelAlert>& alerts, const std::set<std::string>& cleared,
                                       Clock::WallTime now);

}  // namespace tavrik::ui::toolbox::intel

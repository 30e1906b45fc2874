#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tools/channels/intel_types.h"

// What is said aloud about intel alerts, and when: a queue of alert keys kept in step with
// the toolbox's alert list, one text at a time, each (listener, system) pair at most once
// a minute.
namespace tavrik::tools::channels {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::int64_t kAnnouncedForgetSeconds = 59;  // forgotten from 60 s on
inline constexpr std::int64_t kAnnounceMaxAgeSeconds = 179;  // 180 s is too old

// The spoken text of an alert: "预警，3 跳外，Jita 发现敌人", "预警，当前星系 Jita 发现敌人"
// (0 jumps) or "预警，Jita 发现敌人" (no count).
std::string intel_announcement_text(const IntelAlert& alert);

// Drops queued keys without an alert in `alerts` (the toolbox's list after the poll), then
// appends, in the list's order, the key of each alert that the poll raised.
void sync_queue_with_alerts(std::deque<std::string>& queue, const std::vector<IntelAlert>& raised,
                            const std::vector<IntelAlert>& alerts);

// Takes keys from the front of the queue until one gives a text: its first alert younger
// than 180 s whose (listener, system) pair, both trimmed, was not announced in the last
// 60 s. Records the pair at `now` and returns the text; nothing when the queue runs empty.
std::optional<std::string> next_intel_announcement(IntelSpeech& speech, const std::vector<IntelAlert>& alerts,
                                                   Instant now, UtcTime utc_now);
// The same on the two fields where the toolbox keeps them.
std::optional<std::string> next_intel_announcement(std::deque<std::string>& queue,
                                                   std::map<std::pair<std::string, std::string>, Instant>& announced,
                                                   const std::vector<IntelAlert>& alerts, Instant now, UtcTime utc_now);

}  // namespace tavrik::tools::channels

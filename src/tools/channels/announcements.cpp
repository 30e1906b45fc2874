/*
 * Turns alerts into spoken sentences and picks the one to speak next. The sync step puts message
 * ids, not texts, in the queue, and the picking step looks them up in the current alert list, so
 * an alert withdrawn while it waited is passed over in silence. The queue and the map of announced
 * pairs belong to the caller and are changed in place.
 */
#include "tools/channels/announcements.h"

#include <algorithm>
#include <unordered_set>

#include "tools/channels/listening.h"
#include "tools/logs/text.h"

namespace tavrik::tools::channels {

std::string intel_announcement_text(const IntelAlert& alert) {
    if (!alert.jumps) return "预警，" + alert.system + " 发现敌人";
    if (*alert.jumps == 0) return "预警，当前星系 " + alert.system + " 发现敌人";
    return "预警，" + std::to_string(*alert.jumps) + " 跳外，" + alert.system + " 发现敌人";
}

void sync_queue_with_alerts(std::deque<std::string>& queue, const std::vector<IntelAlert>& raised,
                            const std::vector<IntelAlert>& alerts) {
    std::unordered_set<std::string_view> current;
    for (const IntelAlert& alert : alerts) current.insert(alert.message.id);
    std::erase_if(queue, [&](const std::string& key) { return !current.contains(key); });
    std::unordered_set<std::string_view> fresh;
    for (const IntelAlert& alert : raised) fresh.insert(alert.message.id);
    // An alert that was raised and then withdrawn within the same batch is in `raised` but no
    // longer in `alerts`, so it is not queued.
    for (const IntelAlert& alert : alerts) {
        if (fresh.contains(alert.message.id)) queue.push_back(alert.message.id);
    }
}

std::optional<std::string> next_intel_announcement(IntelSpeech& speech, const std::vector<IntelAlert>& alerts,
                                                   Instant now, UtcTime utc_now) {
    return next_intel_announcement(speech.queue, speech.announced, alerts, now, utc_now);
}

std::optional<std::string> next_intel_announcement(std::deque<std::string>& queue,
                                                   std::map<std::pair<std::string, std::string>, Instant>& announced,
                                                   const std::vector<IntelAlert>& alerts, Instant now,
                                                   UtcTime utc_now) {
    // Ages are cut to whole seconds: a pair spoken 59.9 s ago counts as 59 and still blocks, one
    // spoken 60 s ago is erased. This must run before the lookup below, which tests presence and
    // not time.
    std::erase_if(announced, [&](const auto& entry) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second).count() > kAnnouncedForgetSeconds;
    });
    while (!queue.empty()) {
        // The key leaves the queue before the checks, so one that fails them is dropped for good.
        const std::string key = std::move(queue.front());
        queue.pop_front();
        const auto alert = std::find_if(alerts.begin(), alerts.end(), [&](const IntelAlert& a) {
            return a.message.id == key && age_seconds(a.raised_at, utc_now) <= kAnnounceMaxAgeSeconds;
        });
        if (alert == alerts.end()) continue;
        auto pair =
            std::make_pair(std::string(logs::trim(alert->message.listener)), std::string(logs::trim(alert->system)));
        // A skipped repeat does not renew the stored time, so a system reported without pause is
        // spoken again once the first entry expires.
        if (announced.contains(pair)) continue;
        announced.emplace(std::move(pair), now);
        return intel_announcement_text(*alert);
    }
    return std::nullopt;
}

}  // namespace tavrik::tools::channels

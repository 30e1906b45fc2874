/*
 * Carries the chat-log poll around a loop: poll_chat_logs moves the log caches and a copy of the
 * listening state out of IntelState into a job, run_chat_log_poll works on them in the background,
 * and apply_chat_log_poll puts the results back. While the job is out poll_in_flight turns further
 * polls away. The user may stop listening or clear alerts meanwhile, so the completion compares
 * the job's copy with the live channel_monitor and cleared_alert_keys before accepting it. Raised
 * alerts then become toasts, queued speech and history. Speech is a second chain of jobs, guarded
 * by the speaking flag, in which each completion starts the next one.
 */
#include "ui/intel/intel_poll.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "core/log.h"
#include "tools/channels/announcements.h"
#include "tools/channels/listening.h"
#include "tools/logs/chat_log_scan.h"
#include "tools/logs/local_systems.h"
#include "tools/logs/text.h"
#include "ui/intel/intel_page.h"
#include "ui/intel/speech.h"
#include "ui/toolbox/helpers.h"
#include "ui/toolbox/jobs.h"

namespace tavrik::ui::toolbox::intel {

namespace fs = std::filesystem;
namespace channels = tools::channels;
namespace logs = tools::logs;

namespace {

// Stands in when no game API was given: every request fails.
class NoGameApi final : public channels::GameApi {
public:
    Result<std::vector<std::uint64_t>> system_ids() override { return fail("no game API"); }
    Result<std::vector<channels::SolarSystem>> system_names(std::span<const std::uint64_t>) override {
        return fail("no game API");
    }
    Result<std::vector<std::uint64_t>> route(std::uint64_t, std::uint64_t) override { return fail("no game API"); }
};

bool blank(const std::string& text) { return logs::trim(text).empty(); }

// The cast drops the fraction, so 59.9 s counts as 59 and is still below kToastPairSeconds.
long long whole_seconds(Clock::Instant from, Clock::Instant to) {
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// "Jita · 3 跳 · Jita +1 nv"
QString alert_toast_text(const IntelAlert& alert) {
    QString text = QString::fromStdString(alert.system);
    // Without a jump count the middle part is left out, giving "Jita · " and the message text.
    if (alert.jumps) text += QStringLiteral(" · %1 跳").arg(*alert.jumps);
    return text + QStringLiteral(" · ") + QString::fromStdString(alert.message.text);
}

}  // namespace

std::vector<IntelAlert> current_alerts(const std::vector<IntelAlert>& alerts, const std::set<std::string>& cleared,
                                       Clock::WallTime now) {
    std::vector<IntelAlert> current;
    for (const IntelAlert& alert : alerts) {
        // The comparison is strict: an alert whose age equals kMaxAgeSeconds is still kept.
        if (channels::age_seconds(alert.raised_at, now) > channels::kMaxAgeSeconds) continue;
        if (cleared.contains(alert.message.id)) continue;
        current.push_back(alert);
    }
    // Two alerts without a count compare as equal, which the sort's strict ordering requires.
    // Jumps of 5, none, 2, 5 become 2, 5, 5, none, and the two fives keep their incoming order.
    std::stable_sort(current.begin(), current.end(), [](const IntelAlert& a, const IntelAlert& b) {
        if (a.jumps && b.jumps) return *a.jumps < *b.jumps;
        return a.jumps.has_value() && !b.jumps.has_value();
    });
    return current;
}

// Works only on what it is given and touches no Toolbox, which belongs to the UI thread. The
// caches are handed back on a failed scan too, so the next poll can go on using them.
PollOutcome run_chat_log_poll(PollJob job, const Clock& clock, channels::GameApi& api) {
    PollOutcome out;
    out.folder = job.folder;
    out.start = job.start;
    out.report_errors = job.report_errors;
    // After a failed scan the Local systems, monitor and raised alerts stay at their defaults; the
    // completion returns before it reads them.
    auto messages = logs::scan_chat_logs(job.chat_cache, job.folder);
    if (messages) {
        out.local_systems = logs::track_local_systems(job.local_cache, job.folder);
        if (job.monitor) {
            const auto now = clock.now();
            // Only the start poll builds the baseline, from the same messages and time that
            // process_intel_messages gets next. Later polls go on from the state they were given.
            if (job.start) channels::build_message_baseline(*job.monitor, *messages, now);
            out.raised = channels::process_intel_messages(*job.monitor, *messages, out.local_systems, now, api);
            // Moved out after the processing, which works on job.monitor, and also when raised
            // holds an error, so that the completion can report the error and still keep
            // listening.
            out.monitor = std::move(job.monitor);
        }
    }
    out.messages = std::move(messages);
    out.chat_cache = std::move(job.chat_cache);
    out.local_cache = std::move(job.local_cache);
    return out;
}

void poll_chat_logs(Toolbox& toolbox, bool start, bool report_errors) {
    IntelState& intel = toolbox.intel;
    if (intel.poll_in_flight) return;
    // While listening, the folder stored at the start is used, so editing the settings input does
    // not redirect a running listening. A start, or a poll with nothing stored, reads the input.
    const fs::path folder = !start && intel.listening_log_directory ? *intel.listening_log_directory
                                                                    : fs::path(input_text(toolbox, InputName::Logs));
    const auto now = toolbox.clock().now();
    // A copy, not a move: the live state must stay in place during the poll, because its absence
    // at completion is how a stop is recognised.
    std::optional<ChannelMonitor> monitor = intel.channel_monitor;
    if (start) {
        const std::string character = input_text(toolbox, InputName::Character);
        const std::string channel = input_text(toolbox, InputName::Channel);
        const std::string origin = input_text(toolbox, InputName::Origin);
        // The input checks return before poll_in_flight is set or a cache is moved, so a refused
        // start has nothing to undo.
        if (blank(character)) {
            // With no chat logs there is nothing to choose from: say so and show where the
            // folder is set.
            if (intel_characters(toolbox).empty()) {
                queue_toolbox_notification(toolbox, ToastKind::Error, QString::fromUtf8(kNoChatLogsHint));
                emit toolbox.open_channel_settings();
                return;
            }
            queue_toolbox_notification(toolbox, ToastKind::Error, QStringLiteral("请先在工具栏选择角色"));
            return;
        }
        if (blank(channel)) {
            queue_toolbox_notification(toolbox, ToastKind::Error, QStringLiteral("请先在工具栏选择频道"));
            return;
        }
        if (intel.manual_alert_position && blank(origin)) {
            queue_toolbox_notification(toolbox, ToastKind::Error, QStringLiteral("请输入当前星系"));
            emit toolbox.open_channel_settings();
            return;
        }
        // The origin counts only when the position is set by hand, and is then trimmed. Character
        // and channel go on exactly as typed; blank() merely tests them.
        const std::string typed_origin = intel.manual_alert_position ? std::string(logs::trim(origin)) : std::string();
        auto started = channels::start_channel_listening({channel, character, typed_origin}, now);
        if (!started) {
            report_toolbox_error(toolbox, started.error());
            emit toolbox.open_channel_settings();
            return;
        }
        // The new state travels with the job and reaches intel.channel_monitor only on completion,
        // so listening begins once the first scan has succeeded.
        monitor = std::move(*started);
    }
    intel.poll_in_flight = true;
    PollJob job{std::move(monitor), folder, std::move(intel.chat_log_cache), std::move(intel.local_log_cache), start,
                report_errors};
    // Moved-from caches have no dependable content, so they are reset to empty ones until the
    // completion returns the real ones. If the job fails outright, the next poll starts from
    // these.
    intel.chat_log_cache = {};
    intel.local_log_cache = {};
    std::shared_ptr<channels::GameApi> api = toolbox.services().game_api;
    if (!api) api = std::make_shared<NoGameApi>();
    run_toolbox_job(
        toolbox,
        [job = std::move(job), api, clock = toolbox.services().clock]() mutable -> Result<PollOutcome> {
            return run_chat_log_poll(std::move(job), *clock, *api);
        },
        [](Toolbox& t, Result<PollOutcome> outcome) {
            if (!outcome) {  // the job failed outright; its caches are lost
                // Must be cleared on this path as well, or every later poll would be turned away.
                t.intel.poll_in_flight = false;
                report_toolbox_error(t, outcome.error());
                t.notify();
                return;
            }
            apply_chat_log_poll(t, std::move(*outcome));
        });
    toolbox.notify();
}

void apply_chat_log_poll(Toolbox& toolbox, PollOutcome outcome) {
    IntelState& intel = toolbox.intel;
    intel.poll_in_flight = false;
    // Restored before the scan result is looked at, so both outcomes below keep the caches.
    intel.chat_log_cache = std::move(outcome.chat_cache);
    intel.local_log_cache = std::move(outcome.local_cache);

    if (!outcome.messages) {
        // Worked out before channel_monitor is reset, since it asks whether listening was on.
        const bool concerned = outcome.start || intel.channel_monitor.has_value() || outcome.report_errors;
        // A failed scan ends the listening and empties the speech queue, but the alerts already
        // shown stay.
        intel.channel_monitor.reset();
        intel.listening_log_directory.reset();
        intel.speech_queue.clear();
        if (toolbox.page == ToolPage::ChatTranslation) toolbox.chat.chat_log_error = outcome.messages.error().message();
        if (concerned) report_toolbox_error(toolbox, outcome.messages.error());
        intel.cleared_alert_keys.clear();
        toolbox.notify();
        return;
    }

    intel.local_systems = std::move(outcome.local_systems);
    // A stop during the poll holds: only the start poll, or a poll while still listening,
    // brings its listening state, alerts, toasts, speech and records.
    const bool applies = outcome.monitor && (outcome.start || intel.channel_monitor.has_value());
    if (applies) {
        ChannelMonitor& monitor = *outcome.monitor;
        const auto now = toolbox.clock().now();
        // The job's copy dates from before the poll: alerts may have aged out or been cleared
        // since. They are erased from the monitor itself, otherwise the next poll would carry them
        // back.
        std::erase_if(monitor.alerts, [&](const IntelAlert& alert) {
            return channels::age_seconds(alert.raised_at, now) > channels::kMaxAgeSeconds ||
                   intel.cleared_alert_keys.contains(alert.message.id);
        });
        // The cleared set is empty here because those alerts were erased just above. The result is
        // a sorted copy; the monitor keeps its own order.
        intel.intel_alerts = current_alerts(monitor.alerts, {}, now);
        intel.channel_monitor = std::move(monitor);
        if (outcome.start) {
            intel.listening_log_directory = outcome.folder;
            queue_toolbox_notification(toolbox, ToastKind::Success, QStringLiteral("频道监听已开启"));
        }
        if (outcome.raised && !*outcome.raised) {
            report_toolbox_error(toolbox, outcome.raised->error());
        } else if (outcome.raised && !(*outcome.raised)->empty()) {
            const std::vector<IntelAlert>& raised = **outcome.raised;
            const auto instant = toolbox.clock().monotonic();
            // Expired pairs go first so that the emplace below can succeed again. A pair shown at
            // 0 s blocks a toast at 59 s and allows one at 60 s; a blocked toast does not renew
            // the time, as emplace leaves the existing entry alone.
            std::erase_if(intel.recent_alert_keys,
                          [&](const auto& entry) { return whole_seconds(entry.second, instant) >= kToastPairSeconds; });
            for (auto alert = raised.rbegin(); alert != raised.rend(); ++alert) {
                const AlertPair pair{alert->message.listener, alert->system};
                if (intel.recent_alert_keys.emplace(pair, instant).second) {
                    queue_toolbox_notification(toolbox, ToastKind::Warning, alert_toast_text(*alert));
                }
            }
            if (intel.voice_alerts) {
                // Needs intel_alerts already updated above, as the queue is matched against the
                // current alerts as well as the new ones.
                channels::sync_queue_with_alerts(intel.speech_queue, raised, intel.intel_alerts);
                speak_next_intel_alert(toolbox);
            }
            // Reversed, so the last raised alert becomes the first entry. The cut takes entries
            // off the tail: 198 entries plus 5 new ones make 203, and the 3 at the end are
            // dropped.
            intel.alert_history.insert(intel.alert_history.begin(), raised.rbegin(), raised.rend());
            if (intel.alert_history.size() > kMaxAlertHistory) intel.alert_history.resize(kMaxAlertHistory);
        }
    }

    toolbox.chat.chat_log_error.reset();
    // Messages are handed on whether or not listening is on. They are moved, so nothing after this
    // may read them.
    toolbox.seams().hand_chat_messages(toolbox, std::move(*outcome.messages));
    intel.cleared_alert_keys.clear();
    toolbox.notify();
}

void toggle_monitoring(Toolbox& toolbox) {
    IntelState& intel = toolbox.intel;
    if (!intel.channel_monitor) {
        intel::poll_chat_logs(toolbox, true, true);
        return;
    }
    // An empty channel_monitor is what tells a poll still out that its result no longer applies.
    // Shown alerts and the history are left as they are.
    intel.channel_monitor.reset();
    intel.listening_log_directory.reset();
    intel.speech_queue.clear();
    queue_toolbox_notification(toolbox, ToastKind::Info, QStringLiteral("监听已停止"));
    toolbox.notify();
}

void clear_intel_alerts(Toolbox& toolbox, const std::optional<std::string>& key) {
    IntelState& intel = toolbox.intel;
    const auto matches = [&](const IntelAlert& alert) { return !key || alert.message.id == *key; };
    if (intel.poll_in_flight) {
        // The keys must be collected before the erase below, which removes the alerts they are
        // read from.
        for (const IntelAlert& alert : intel.intel_alerts) {
            if (matches(alert)) intel.cleared_alert_keys.insert(alert.message.id);
        }
    }
    std::erase_if(intel.intel_alerts, matches);
    // The monitor holds its own list, from which the next completion rebuilds intel_alerts, so
    // both have to lose the alert.
    if (intel.channel_monitor) std::erase_if(intel.channel_monitor->alerts, matches);
    toolbox.notify();
}

void speak_next_intel_alert(Toolbox& toolbox) {
    IntelState& intel = toolbox.intel;
    if (!intel.voice_alerts || intel.speaking) return;
    // No text means nothing is due; the chain ends here until new alerts or another call start it
    // again.
    auto text = channels::next_intel_announcement(intel.speech_queue, intel.announced_alerts, intel.intel_alerts,
                                                  toolbox.clock().monotonic(), toolbox.clock().now());
    if (!text) return;
    intel.speaking = true;
    run_toolbox_job(toolbox, intel_speech_job(toolbox, std::move(*text)),
                    [](Toolbox& t, Result<> result) { finish_intel_speech(t, std::move(result)); });
}

void finish_intel_speech(Toolbox& toolbox, Result<> result) {
    // Cleared first, because speak_next_intel_alert returns at once while it is set. A failed
    // announcement is reported and the queue still moves on to the next.
    toolbox.intel.speaking = false;
    if (!result) report_toolbox_error(toolbox, result.error());
    speak_next_intel_alert(toolbox);
    toolbox.notify();
}

}  // namespace tavrik::ui::toolbox::intel

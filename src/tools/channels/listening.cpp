/*
 * Turns one batch of chat messages into changes to a ChannelMonitor: it filters them, skips those
 * already seen, finds a system name, then raises or withdraws alerts. The caller starts a monitor,
 * may set a baseline of old messages, and then passes batches to process_intel_messages. That
 * function needs a current system, then the directory, then the system's id; when one is missing
 * it returns early and leaves the new messages unseen, so a later call can still handle them while
 * they are young enough.
 */
#include "tools/channels/listening.h"

#include <algorithm>

#include "tools/logs/text.h"

namespace tavrik::tools::channels {

using logs::ascii_iequals;
using logs::trim;

namespace {

bool is_game_sender(std::string_view sender) {
    return ascii_iequals(sender, "EVE系统") || ascii_iequals(sender, "EVE System") || ascii_iequals(sender, "EVE 系统");
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Used when the current system is unknown. Clearing origin_id makes the next known system count as
// a change, even if it is the same one, so the alerts get their jump counts back.
void drop_routes(ChannelMonitor& monitor) {
    for (IntelAlert& alert : monitor.alerts) alert.jumps.reset();
    monitor.origin_id.reset();
}

}  // namespace

std::int64_t age_seconds(UtcTime then, UtcTime now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

// Compares whole runs of letters: "Jita clr" and "clr2" are clear reports, "clrd" is not. Bytes of
// non-ASCII text end a run too, so Chinese characters may stand right beside the word.
bool is_clear_report(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!ascii_letter(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && ascii_letter(text[end])) ++end;
        const std::string_view word = text.substr(i, end - i);
        if (ascii_iequals(word, "clr") || ascii_iequals(word, "cls")) return true;
        i = end;
    }
    return false;
}

Result<ChannelMonitor> start_channel_listening(const ListenSettings& settings, UtcTime now) {
    if (trim(settings.character).empty()) return fail(std::string(kNoCharacter));
    if (trim(settings.channel).empty()) return fail(std::string(kNoChannel));
    ChannelMonitor monitor;
    monitor.settings = settings;
    monitor.started_at = now;
    // The first directory load may happen at once; the pause applies from the first attempt on.
    monitor.next_directory_attempt = now;
    return monitor;
}

bool message_counts_for_intel(const ChannelMonitor& monitor, const ChatMessage& message, UtcTime now) {
    if (is_game_sender(message.sender)) return false;
    if (message.time < monitor.started_at - kStartGrace) return false;
    if (age_seconds(message.time, now) > kMaxAgeSeconds) return false;
    // A message from the future has a negative age and passes the test above, so it needs its own
    // limit.
    if (message.time > now + kFutureGrace) return false;
    if (!ascii_iequals(message.channel, trim(monitor.settings.channel))) return false;
    return ascii_iequals(message.listener, trim(monitor.settings.character));
}

void build_message_baseline(ChannelMonitor& monitor, const std::vector<ChatMessage>& messages, UtcTime now) {
    std::map<std::string, logs::LogTime> seen;
    for (const ChatMessage& message : messages) {
        if (message_counts_for_intel(monitor, message, now)) seen.insert_or_assign(message.id, message.time);
    }
    // Replaces the old baseline whole, so ids that do not count now are forgotten.
    monitor.seen = std::move(seen);
}

void expire_intel_alerts(ChannelMonitor& monitor, UtcTime now) {
    std::erase_if(monitor.alerts,
                  [&](const IntelAlert& alert) { return age_seconds(alert.raised_at, now) > kMaxAgeSeconds; });
    // An id may be forgotten at this age because message_counts_for_intel rejects its message by
    // the same limit. Dropping it earlier would let the message raise its alert again.
    std::erase_if(monitor.seen, [&](const auto& entry) { return age_seconds(entry.second, now) > kMaxAgeSeconds; });
}

std::optional<std::string> origin_system_name(const ChannelMonitor& monitor, const logs::LocalSystems& local_systems) {
    const std::string_view origin = trim(monitor.settings.origin);
    if (!origin.empty()) return std::string(origin);
    const std::string_view character = trim(monitor.settings.character);
    // An exact entry first; else the first in name order that equals ignoring ASCII case.
    if (const auto exact = local_systems.find(std::string(character)); exact != local_systems.end())
        return exact->second;
    for (const auto& [name, system] : local_systems) {
        if (ascii_iequals(name, character)) return system;
    }
    return std::nullopt;
}

Result<std::vector<IntelAlert>> process_intel_messages(ChannelMonitor& monitor,
                                                       const std::vector<ChatMessage>& messages,
                                                       const logs::LocalSystems& local_systems, UtcTime now,
                                                       GameApi& api) {
    // Comes before the early returns, so alerts age out even while no current system or directory
    // is available.
    expire_intel_alerts(monitor, now);
    const auto origin = origin_system_name(monitor, local_systems);
    if (!origin) {
        drop_routes(monitor);
        return std::vector<IntelAlert>{};
    }
    if (!monitor.directory) {
        // The directory is requested once an unseen message counts, so a quiet channel costs no
        // web requests.
        const bool needed = std::any_of(messages.begin(), messages.end(), [&](const ChatMessage& m) {
            return message_counts_for_intel(monitor, m, now) && !monitor.seen.contains(m.id);
        });
        if (!needed || now < monitor.next_directory_attempt) return std::vector<IntelAlert>{};
        // Set before the request so that a failed load also waits out the pause.
        monitor.next_directory_attempt = now + kDirectoryRetryPause;
        auto directory = load_solar_systems(api);
        if (!directory) return fail(Error(std::string(kDirectoryFailed)).caused_by(directory.error()));
        monitor.directory = std::move(*directory);
    }
    expire_intel_alerts(monitor, now);
    const SolarSystemDirectory& directory = *monitor.directory;

    const SolarSystem* here = directory.find(logs::ascii_lower(*origin));
    if (here == nullptr) {
        drop_routes(monitor);
        return std::vector<IntelAlert>{};
    }
    // An empty origin_id differs from every id, so the first pass and the pass after drop_routes
    // also enter here.
    if (monitor.origin_id != here->id) {
        monitor.origin_id = here->id;
        monitor.routes.clear();
        monitor.route_retry_at.clear();
        // The cached routes started from the old system, so live alerts are counted again from the
        // new one. This can send a route request for each distinct system in the list.
        for (IntelAlert& alert : monitor.alerts) {
            const SolarSystem* target = directory.find(logs::ascii_lower(alert.system));
            alert.jumps = target ? route_jumps(api, here->id, target->id, monitor, now) : std::nullopt;
        }
    }

    std::vector<IntelAlert> raised;
    for (const ChatMessage& message : messages) {
        if (!message_counts_for_intel(monitor, message, now) || monitor.seen.contains(message.id)) continue;
        // Marked before the text is examined, so chatter without a system name is not searched
        // again and a second copy of the id in this batch is skipped.
        monitor.seen.insert_or_assign(message.id, message.time);
        const SolarSystem* system = directory.match(logs::ascii_lower(message.text));
        const bool clear = is_clear_report(message.text);
        if (system != nullptr && !clear) {
            IntelAlert alert{route_jumps(api, here->id, system->id, monitor, now), message, system->name, now};
            // Keeps one alert per system: a new report on Jita replaces the old one and moves to
            // the front, which keeps the list newest first.
            std::erase_if(monitor.alerts, [&](const IntelAlert& a) { return a.system == alert.system; });
            monitor.alerts.insert(monitor.alerts.begin(), alert);
            // Cuts from the back, where the oldest alert is.
            if (monitor.alerts.size() > kMaxAlerts) monitor.alerts.resize(kMaxAlerts);
            raised.push_back(std::move(alert));
        } else if (system != nullptr) {
            // A clear report that names a system withdraws its alert whoever raised it.
            std::erase_if(monitor.alerts, [&](const IntelAlert& a) { return a.system == system->name; });
        } else if (clear) {
            // Without a system name, the report withdraws the sender's own newest alert. The list
            // is newest first, so the first hit is the right one: after reports on A and then B,
            // "clr" removes B and leaves A.
            const auto newest = std::find_if(monitor.alerts.begin(), monitor.alerts.end(),
                                             [&](const IntelAlert& a) { return a.message.sender == message.sender; });
            if (newest != monitor.alerts.end()) monitor.alerts.erase(newest);
        }
    }
    return raised;
}

}  // namespace tavrik::tools::channels

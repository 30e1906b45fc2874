/*
 * Follows the listening from its start settings to alerts, with a clock that the tests move by
 * hand. Each poll passes the whole log again, and the monitor carries the state between polls:
 * handled messages, alerts, the system directory, routes and the current origin. The tests cover
 * which messages count, how alerts are raised, replaced and withdrawn, and what waits or is tried
 * again when the current system, the directory or a route is missing.
 */
#include "tools/channels/listening.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "fake_game_api.h"
#include "tools/logs/chat_log_text.h"

namespace tavrik::tools::channels {
namespace {

using namespace std::chrono;
using logs::ChatMessage;
using logs::LocalSystems;

const UtcTime kStart = sys_days{2024y / 1 / 2} + 3h;

// The time is cut to whole seconds, as log lines have it. The id is built last, from the finished
// fields, so two reports alike in all five parts get the same id.
ChatMessage report(std::string text, UtcTime at, std::string sender = "Scout", std::string channel = "Intel",
                   std::string listener = "Pilot") {
    ChatMessage m;
    m.time = floor<seconds>(at);
    m.channel = std::move(channel);
    m.listener = std::move(listener);
    m.sender = std::move(sender);
    m.text = std::move(text);
    m.id = logs::chat_message_identity(m.time, m.channel, m.listener, m.sender, m.text);
    return m;
}

// Takes the origin first because tests vary it most easily, while the settings want channel,
// character, origin. The result is dereferenced unchecked, so channel and character must not be
// blank.
ChannelMonitor started(std::string origin = "", std::string channel = "Intel", std::string character = "Pilot") {
    return *start_channel_listening({std::move(channel), std::move(character), std::move(origin)}, kStart);
}

std::vector<std::string> systems_of(const std::vector<IntelAlert>& alerts) {
    std::vector<std::string> out;
    for (const auto& a : alerts) out.push_back(a.system);
    return out;
}

TEST(ChannelListening, StartNeedsCharacterThenChannel) {
    // Both fields are blank here, a wide blank included, and the missing character is the one
    // reported.
    EXPECT_EQ(start_channel_listening({" ", "\u3000", ""}, kStart).error().message(), kNoCharacter);
    EXPECT_EQ(start_channel_listening({"\t", "Pilot", ""}, kStart).error().message(), kNoChannel);
    auto monitor = start_channel_listening({" Intel ", " Pilot", " Jita "}, kStart);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->settings.channel, " Intel ");  // kept as typed
    EXPECT_EQ(monitor->started_at, kStart);
    EXPECT_EQ(monitor->next_directory_attempt, kStart);
    EXPECT_TRUE(monitor->alerts.empty() && monitor->seen.empty() && !monitor->directory);
}

TEST(ChannelListening, WhichMessagesCount) {
    // Blanks around the settings and a different case still match "Intel" and "Pilot". Only the
    // settings are trimmed: a message whose channel is " Intel" does not match.
    const ChannelMonitor monitor = started("", " Intel ", "pilot ");
    const UtcTime now = kStart + 1000s;
    struct Case {
        const char* what;
        ChatMessage message;
        UtcTime now;
        bool counts;
    };
    // A message counts from 2 s before the start, while it is less than 180 s old and at most 30 s
    // ahead of the clock. The age keeps its fractions: 179 s plus 900 ms is 179.9 s and still
    // counts.
    const Case cases[] = {
        {"2 s before the start", report("x", kStart - 2s), kStart + 10s, true},
        {"3 s before the start", report("x", kStart - 3s), kStart + 10s, false},
        {"179 s old", report("x", now - 179s), now + 900ms, true},
        {"180 s old", report("x", now - 180s), now, false},
        {"30 s ahead", report("x", now + 30s), now, true},
        {"31 s ahead", report("x", now + 31s), now, false},
        {"the game's sender", report("x", now, "eve system"), now, false},
        {"the game's Chinese sender", report("x", now, "EVE 系统"), now, false},
        {"a pilot named like the game", report("x", now, "EVE Systems"), now, true},
        {"channel in other case", report("x", now, "S", "INTEL"), now, true},
        {"channel with blanks", report("x", now, "S", " Intel"), now, false},
        {"another channel", report("x", now, "S", "Local"), now, false},
        {"another listener", report("x", now, "S", "Intel", "Alt"), now, false},
    };
    for (const Case& c : cases) EXPECT_EQ(message_counts_for_intel(monitor, c.message, c.now), c.counts) << c.what;
}

// A monitor past its first poll, with the directory of the fixture.
struct Listening : ::testing::Test {
    test::FakeGameApi api;
    ChannelMonitor monitor = started();
    LocalSystems local{{"Pilot", "Jita"}};
    std::vector<ChatMessage> log;
    UtcTime now = kStart + 5s;

    // Moves the clock before processing and never removes anything from the log, so every poll
    // meets the old messages again and has to know them as handled.
    Result<std::vector<IntelAlert>> poll(std::vector<ChatMessage> fresh = {}, seconds later = 2s) {
        now += later;
        log.insert(log.end(), fresh.begin(), fresh.end());
        return process_intel_messages(monitor, log, local, now, api);
    }
    std::vector<IntelAlert> raise(std::string text, std::string sender = "Scout") {
        // The report gets the time before poll() moves the clock, so it is 2 s old when processed.
        auto alerts = poll({report(std::move(text), now, std::move(sender))});
        EXPECT_TRUE(alerts) << alerts.error().full_text();
        return alerts ? *alerts : std::vector<IntelAlert>{};
    }
};

TEST_F(Listening, BaselineMessagesNeverRaiseAndNewReportsDo) {
    log = {report("Jita +1 old", kStart - 1s)};
    // Marks what is already in the log as seen, although this report is recent enough to count.
    build_message_baseline(monitor, log, now);
    EXPECT_EQ(monitor.seen.size(), 1u);
    EXPECT_TRUE(poll()->empty());
    EXPECT_EQ(api.id_requests, 0);  // nothing new: no directory needed
    const auto alerts = raise("niyabainen +3 nv");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].system, "Niyabainen");  // the directory's spelling
    EXPECT_EQ(alerts[0].jumps, 1u);
    // The alert carries the time of the poll, not that of the message.
    EXPECT_EQ(alerts[0].raised_at, now);
    EXPECT_EQ(alerts[0].message.text, "niyabainen +3 nv");
    EXPECT_TRUE(poll()->empty());  // handled once
    EXPECT_EQ(api.id_requests, 1);
    // 6 × 900 + 32 = 5432 ids, loaded once; the second poll reused the directory.
    EXPECT_EQ(api.names_requests, (std::vector<std::size_t>{900, 900, 900, 900, 900, 900, 32}));
}

TEST_F(Listening, OneAlertPerSystemNewestFirstAtMostAHundred) {
    raise("Jita +1");
    raise("Perimeter red");
    const auto again = raise("jita now 2");
    // A repeated system is returned as a new alert, but in the list it replaces the old one and
    // moves to the front.
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(systems_of(monitor.alerts), (std::vector<std::string>{"Jita", "Perimeter"}));
    EXPECT_EQ(monitor.alerts[0].message.text, "jita now 2");
    // Distinct systems: the 101st pushes the oldest out.
    api.route_answer = [](std::uint64_t o, std::uint64_t d) {
        // A two-id route is valid for every pair, so the hundred systems need no path in the
        // fixture.
        return Result<std::vector<std::uint64_t>>(std::vector<std::uint64_t>{o, d});
    };
    std::vector<ChatMessage> many;
    for (std::size_t i = 0; i < 100; ++i) many.push_back(report(api.systems[i].name + " hostile", now));
    EXPECT_EQ(poll(many)->size(), 100u);
    EXPECT_EQ(monitor.alerts.size(), kMaxAlerts);
    // Messages are handled in log order and each new alert goes to the front, so the first report
    // ends up at the back.
    EXPECT_EQ(monitor.alerts.back().system, api.systems[0].name);
    EXPECT_EQ(monitor.alerts.front().system, api.systems[99].name);
}

TEST_F(Listening, ClearReportsWithdrawAlerts) {
    raise("Jita +1", "A");
    raise("Perimeter +1", "B");
    raise("Maurasi +1", "B");
    // A clear report that names a system withdraws its alert whoever raised it: A raised this one
    // and C clears it.
    EXPECT_TRUE(raise("Jita clr", "C").empty());
    EXPECT_EQ(systems_of(monitor.alerts), (std::vector<std::string>{"Maurasi", "Perimeter"}));
    // Without a system name, the sender decides: B raised Perimeter and then Maurasi, so Maurasi
    // goes.
    EXPECT_TRUE(raise("CLS", "B").empty());  // the newest alert of that sender
    EXPECT_EQ(systems_of(monitor.alerts), std::vector<std::string>{"Perimeter"});
    EXPECT_TRUE(raise("clear", "B").empty());  // no clear word, no system
    EXPECT_EQ(monitor.alerts.size(), 1u);
    // Brackets or a full stop around the clear word do not hide it.
    EXPECT_TRUE(raise("(clr)", "B").empty());
    EXPECT_TRUE(monitor.alerts.empty());
    raise("Jita +1", "A");
    EXPECT_TRUE(raise("clr.", "A").empty());
    EXPECT_TRUE(monitor.alerts.empty());
}

TEST_F(Listening, ReportsWaitForTheCurrentSystem) {
    local.clear();
    EXPECT_TRUE(raise("Jita +1").empty());
    // The report must not be marked as seen while it waits, or the next poll would skip it.
    EXPECT_TRUE(monitor.seen.empty());
    EXPECT_EQ(api.id_requests, 0);
    local = {{"PILOT", "Perimeter"}};  // the character compared ignoring ASCII case
    const auto alerts = poll();
    ASSERT_EQ(alerts->size(), 1u);
    EXPECT_EQ((*alerts)[0].jumps, 1u);
    // Too old by the time the system is known: dropped.
    local.clear();
    raise("Maurasi +1");
    local = {{"Pilot", "Jita"}};
    // The report was 2 s old at the first poll and is 182 s old now, past the limit of 180 s.
    EXPECT_TRUE(poll({}, 180s)->empty());
}

TEST_F(Listening, RoutesFollowTheCurrentSystem) {
    raise("Amarr +1");
    raise("Perimeter +1");
    EXPECT_EQ(monitor.alerts[1].jumps, 11u);  // Jita → Amarr
    EXPECT_EQ(monitor.alerts[0].jumps, 1u);
    local = {{"Pilot", "Perimeter"}};
    // No new message is needed: a changed origin alone makes the poll count the jumps of the
    // existing alerts again.
    poll();
    EXPECT_EQ(monitor.alerts[0].jumps, 0u);
    EXPECT_EQ(monitor.alerts[1].jumps, 12u);
    EXPECT_EQ(monitor.origin_id, test::universe().id_of("Perimeter"));
    // A system not in the directory: no counts, and the routes are asked anew later.
    local = {{"Pilot", "Nowhere"}};
    EXPECT_TRUE(poll()->empty());
    // The old counts are cleared, since they belonged to Perimeter and would mislead for an
    // unknown place.
    EXPECT_FALSE(monitor.alerts[0].jumps || monitor.alerts[1].jumps || monitor.origin_id);
    // A typed origin wins over the Local log.
    monitor.settings.origin = " jita ";
    // The Local log still says "Nowhere", so the count of 1 can only come from the typed origin,
    // which is trimmed and compared ignoring case.
    poll();
    EXPECT_EQ(monitor.alerts[0].jumps, 1u);
}

TEST_F(Listening, DirectoryLoadIsTriedOnceAMinute) {
    api.ids_error = Error("HTTP status server error (503 Service Unavailable)");
    log::ScopedCapture capture;
    auto failed = poll({report("Jita +1", now)});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(),
              std::string(kDirectoryFailed) + ": HTTP status server error (503 Service Unavailable)");
    // The report stays unhandled after the failure, so a later poll can still raise it.
    EXPECT_TRUE(monitor.seen.empty());
    // Within the minute the poll succeeds with no alerts; the error is returned only by the
    // attempt that failed.
    EXPECT_TRUE(poll({}, 58s)->empty());
    EXPECT_EQ(api.id_requests, 1);
    api.ids_error.reset();
    const auto alerts = poll({}, 2s);  // 60 s after the failed attempt
    ASSERT_TRUE(alerts);
    // The report is 62 s old by now, still within the 180 s limit.
    EXPECT_EQ(systems_of(*alerts), std::vector<std::string>{"Jita"});
    EXPECT_EQ(api.id_requests, 2);
}

TEST_F(Listening, FailedRouteIsAskedAgainAfterAMinute) {
    api.route_answer = [](std::uint64_t o, std::uint64_t) {
        return Result<std::vector<std::uint64_t>>(std::vector<std::uint64_t>{o});
    };
    log::ScopedCapture capture;
    // A route holding only the origin is invalid. The alert is raised all the same, without a jump
    // count.
    EXPECT_FALSE(raise("Amarr +1")[0].jumps);
    EXPECT_TRUE(capture.contains(log::Level::Warn, "could not calculate intel route"));
    EXPECT_FALSE(raise("Amarr still")[0].jumps);
    // The second raise comes 2 s after the failure, so the remembered failure answers it.
    EXPECT_EQ(api.route_requests.size(), 1u);
    api.route_answer = nullptr;
    // Each raise adds 2 s of its own, so the next one comes 2 + 58 + 2 = 62 s after the failed
    // request.
    now += 58s;
    EXPECT_EQ(raise("Amarr again")[0].jumps, 11u);
    EXPECT_EQ(api.route_requests.size(), 2u);
}

}  // namespace
}  // namespace tavrik::tools::channels

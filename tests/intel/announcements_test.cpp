/*
 * Checks how raised alerts turn into spoken text: the wording, the order of the queue, and which
 * queued entries are spoken or skipped. The queue holds message ids, not alerts, so an entry means
 * something only together with the alert list passed beside it. IntelSpeech carries the queue and
 * the announced pairs from one call to the next, so the calls of the last test depend on their
 * order.
 */
#include "tools/channels/announcements.h"

#include <gtest/gtest.h>

#include "tools/logs/chat_log_text.h"

namespace tavrik::tools::channels {
namespace {

using namespace std::chrono;

// The UTC time decides how old an alert is, the monotonic time how long ago a pair was announced.
// The tests move one without the other.
const UtcTime kUtc = sys_days{2024y / 1 / 2} + 3h;
const Instant kMono = Instant{} + 1000h;

IntelAlert alert(std::string system, std::optional<std::uint64_t> jumps, std::string listener = "Pilot",
                 std::string text = "", UtcTime raised = kUtc) {
    IntelAlert a;
    a.jumps = jumps;
    a.system = std::move(system);
    a.raised_at = raised;
    a.message.listener = std::move(listener);
    a.message.sender = "Scout";
    a.message.text = text.empty() ? a.system + " +1" : text;
    a.message.time = floor<seconds>(raised);
    // The id is built from time, channel, listener, sender and text, so alerts for one system at
    // one time get different ids only through listener or text.
    a.message.id = logs::chat_message_identity(a.message.time, "Intel", a.message.listener, "Scout", a.message.text);
    return a;
}

// Zero and an unknown distance are separate cases: 0 names the current system, nullopt leaves the
// distance out.
TEST(IntelAnnouncement, TextsByJumpCount) {
    EXPECT_EQ(intel_announcement_text(alert("Jita", 3)), "预警，3 跳外，Jita 发现敌人");
    EXPECT_EQ(intel_announcement_text(alert("Jita", 0)), "预警，当前星系 Jita 发现敌人");
    EXPECT_EQ(intel_announcement_text(alert("Jita", std::nullopt)), "预警，Jita 发现敌人");
}

TEST(IntelAnnouncement, QueueFollowsTheToolboxListOrder) {
    const auto jita = alert("Jita", 3), amarr = alert("Amarr", 1);
    std::deque<std::string> queue{"gone", jita.message.id};
    // The toolbox's list sorted by jumps; Ala was raised but not taken into it.
    sync_queue_with_alerts(queue, {jita, amarr, alert("Ala", 2, "x", "never listed")}, {amarr, jita});
    // "gone" matches no listed alert and is dropped, the queued Jita stays, and the raised alerts
    // follow in list order, Amarr before Jita. An id may therefore be queued twice.
    EXPECT_EQ(queue, (std::deque<std::string>{jita.message.id, amarr.message.id, jita.message.id}));
    sync_queue_with_alerts(queue, {}, {jita});
    EXPECT_EQ(queue, (std::deque<std::string>{jita.message.id, jita.message.id}));
}

TEST(IntelAnnouncement, OnePairAMinuteSkippingWithdrawnAndOldAlerts) {
    IntelSpeech speech;
    const auto jita = alert("Jita", 3), again = alert("Jita ", 2, " Pilot", "Jita again"),
               alt = alert("Jita", 3, "Alt"), lower = alert("jita", 3, "Pilot", "lower case"),
               cleared = alert("Amarr", 1), old = alert("Hek", 4, "Pilot", "", kUtc - 180s),
               young = alert("Ala", 4, "Pilot", "", kUtc - 179s);
    // At kUtc + 900ms Hek is 180.9 s old and Ala 179.9 s, so the age limit lies between them.
    const std::vector<IntelAlert> list{jita, again, alt, lower, old, young};
    speech.queue = {cleared.message.id, jita.message.id, again.message.id, alt.message.id,
                    lower.message.id,   old.message.id,  young.message.id};
    std::vector<std::string> spoken;
    while (auto text = next_intel_announcement(speech, list, kMono, kUtc + 900ms)) spoken.push_back(*text);
    // Amarr was cleared, the second Jita of Pilot is within the minute (pairs trimmed),
    // another listener and another letter case are other pairs, Hek is too old.
    EXPECT_EQ(spoken, (std::vector<std::string>{"预警，3 跳外，Jita 发现敌人", "预警，3 跳外，Jita 发现敌人",
                                                "预警，3 跳外，jita 发现敌人", "预警，4 跳外，Ala 发现敌人"}));
    EXPECT_TRUE(speech.queue.empty());
    EXPECT_EQ(speech.announced.size(), 4u);

    speech.queue = {again.message.id};
    EXPECT_FALSE(next_intel_announcement(speech, list, kMono + 59s + 999ms, kUtc));
    // Skipped ids leave the queue as well, so the id is put back before the next call.
    speech.queue = {again.message.id};
    // The pair is free again at exactly 60 s. Trimming affects only the comparison: the text keeps
    // the system as given, hence the two spaces after Jita.
    EXPECT_EQ(next_intel_announcement(speech, list, kMono + 60s, kUtc), "预警，2 跳外，Jita  发现敌人");
}

}  // namespace
}  // namespace tavrik::tools::channels

/*
 * Drives channel listening from start to stop on real log files: a test writes log lines, polls,
 * and checks the alerts, records, toasts and announcements that follow. Starting runs a first
 * poll, and listening is on only once that poll completes; what the logs hold by then is the
 * baseline, so a report must be written after listen() to raise an alert. Completions run only
 * when events run, so a call placed between poll_chat_logs() and settle() acts while the poll is
 * still in flight.
 */
#include "core/log.h"
#include "intel_fixture.h"
#include "ui/intel/intel_page.h"
#include "platform/qt/qt_audio_output.h"
#include "platform/speech.h"

namespace tavrik::ui::toolbox::test {
namespace {

using tavrik::test::wait_until;

int count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

TEST_F(IntelTest, AStartNeedsCharacterChannelAndATypedSystemWhenNotFollowingLocal) {
    struct Case {
        const char* character;
        const char* channel;
        bool manual;
        const char* origin;
        const char* toast;  // nullptr: listening starts
        bool opens_settings;
    };
    // The checks run in the order character, channel, origin: the second case has no origin
    // either, yet its toast names the channel. U+3000 is the full-width space, which counts as
    // blank like an ASCII one. The last case starts with an empty origin because the position
    // comes from the Local log.
    const Case cases[] = {
        {" ", "Intel", false, "", "请先在工具栏选择角色", false},
        {"Pilot", "\u3000", true, "", "请先在工具栏选择频道", false},
        {"Pilot", "Intel", true, " ", "请输入当前星系", true},
        {"Pilot", "Intel", false, "", nullptr, false},
    };
    in_system("Jita");
    for (const Case& c : cases) {
        Toolbox& t = make_intel();
        poll();  // the logs give the character list
        QSignalSpy settings(&t, &Toolbox::open_channel_settings);
        t.input(InputName::Character).set_text(c.character);
        t.input(InputName::Channel).set_text(c.channel);
        t.input(InputName::Origin).set_text(c.origin);
        t.intel.manual_alert_position = c.manual;
        intel::toggle_monitoring(t);
        // Looked at before settle(), as a refused start must not even begin a poll.
        EXPECT_EQ(t.intel.poll_in_flight, c.toast == nullptr) << c.toast;
        settle();
        EXPECT_EQ(t.intel.channel_monitor.has_value(), c.toast == nullptr);
        EXPECT_EQ(toast_texts().back(), c.toast ? c.toast : "频道监听已开启");
        EXPECT_EQ(toasts().back().kind, c.toast ? ToastKind::Error : ToastKind::Success);
        EXPECT_EQ(settings.count(), c.opens_settings ? 1 : 0) << c.toast;
    }
}

TEST_F(IntelTest, AStartWithNoChatLogsSaysSoAndOpensTheSettingsWithTheFolder) {
    // No folder typed, or a folder without logs: no character can be chosen.
    for (const bool typed : {false, true}) {
        Toolbox& t = make_intel();
        fs::create_directories(logs);
        if (!typed) t.input(InputName::Logs).set_text("");
        t.input(InputName::Character).set_text("");
        poll();
        // The empty list selects the toast about missing logs. With logs read, as in the test
        // above, a blank character gives the plain request to choose one.
        ASSERT_TRUE(intel::intel_characters(t).empty());
        QSignalSpy settings(&t, &Toolbox::open_channel_settings);
        intel::toggle_monitoring(t);
        EXPECT_FALSE(t.intel.poll_in_flight);
        settle();
        EXPECT_FALSE(t.intel.channel_monitor.has_value());
        ASSERT_FALSE(toasts().empty());
        EXPECT_EQ(toast_texts().back(), "未找到聊天日志，无法选择角色；请在 设置 → 频道预警 中设置日志目录") << typed;
        EXPECT_EQ(toasts().back().kind, ToastKind::Error);
        EXPECT_EQ(settings.count(), 1) << typed;
    }
}

TEST_F(IntelTest, ADoubleStartRunsOneJobAndListeningShowsOnceItCompletes) {
    in_system("Jita");
    report("Jita +1 before the start");
    Toolbox& t = make_intel();
    intel::toggle_monitoring(t);
    intel::toggle_monitoring(t);  // while the first poll runs: nothing
    EXPECT_FALSE(t.intel.channel_monitor);
    settle();
    ASSERT_TRUE(t.intel.channel_monitor);
    EXPECT_EQ(count(toast_texts(), "频道监听已开启"), 1);
    EXPECT_EQ(t.intel.listening_log_directory, logs);
    // The report already in the log is the baseline: no alert.
    EXPECT_TRUE(t.intel.intel_alerts.empty());
    EXPECT_EQ(api->id_requests, 0);
}

TEST_F(IntelTest, AFailedFirstScanLeavesListeningOffAndSaysWhy) {
    Toolbox& t = make_intel();
    t.input(InputName::Logs).set_text(QString::fromStdString((dir / "missing").string()));
    intel::toggle_monitoring(t);
    settle();
    EXPECT_FALSE(t.intel.channel_monitor);
    EXPECT_FALSE(t.intel.poll_in_flight);
    // The whole list is compared, so a success toast beside the error would fail as well.
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"聊天日志目录不存在：" + (dir / "missing").string()});
}

TEST_F(IntelTest, ANewReportBecomesAnAlertWithItsToastAndRecord) {
    in_system("Perimeter");
    Toolbox& t = make_intel();
    listen();
    // Written in lower case on purpose: the alert carries the map's spelling "Jita", while the
    // last part of the toast repeats the message as it was sent.
    report("jita +1 nv");
    poll();
    ASSERT_EQ(systems(t.intel.intel_alerts), std::vector<std::string>{"Jita"});
    EXPECT_EQ(t.intel.intel_alerts[0].jumps, 1u);
    EXPECT_EQ(systems(t.intel.alert_history), std::vector<std::string>{"Jita"});
    EXPECT_EQ(toast_texts().back(), "Jita · 1 跳 · jita +1 nv");
    EXPECT_EQ(toasts().back().kind, ToastKind::Warning);
    // A system without a route: no jump part.
    report("J100744 bubble");
    poll();
    EXPECT_EQ(toast_texts().back(), "J100744 · J100744 bubble");
}

TEST_F(IntelTest, OneToastPerCharacterAndSystemAMinute) {
    in_system("Perimeter");
    Toolbox& t = make_intel();
    listen();
    const auto toasted = [&] { return count(toast_texts(), "Jita · 1 跳 · Jita +1"); };
    report("Jita +1");
    poll();
    EXPECT_EQ(toasted(), 1);
    advance(std::chrono::seconds(30));
    report("Jita +1");
    poll();
    EXPECT_EQ(toasted(), 1);  // within the minute; the window is not pushed further
    // Now 60 s after the first toast, which is enough for another. Had the suppressed report at 30
    // s restarted the minute, the window would last until 90 s and the count would stay at 1.
    advance(std::chrono::seconds(30));
    report("Jita +1");
    poll();
    EXPECT_EQ(toasted(), 2);
    // The limit is on toasts only; each of the three reports gets its record.
    EXPECT_EQ(t.intel.alert_history.size(), 3u);
}

TEST_F(IntelTest, AStopDuringAPollHolds) {
    in_system("Perimeter");
    Toolbox& t = make_intel();
    listen();
    report("Jita +1");
    // This poll can find the Jita report, but its completion runs in settle(), after the stop. It
    // must then drop what it found, or an alert and its speech would come from a monitor that is
    // already off.
    intel::poll_chat_logs(t, false, false);
    intel::toggle_monitoring(t);  // the poll's completion has not run yet
    settle();
    EXPECT_FALSE(t.intel.channel_monitor);
    EXPECT_TRUE(t.intel.intel_alerts.empty());
    EXPECT_TRUE(t.intel.alert_history.empty());
    EXPECT_TRUE(speech->calls().empty());
    EXPECT_EQ(toast_texts().back(), "监听已停止");
}

TEST_F(IntelTest, AClearDuringAPollHolds) {
    in_system("Perimeter");
    Toolbox& t = make_intel();
    listen();
    report("Jita +1");
    poll();
    const std::string key = t.intel.intel_alerts.at(0).message.id;
    report("Maurasi +2");
    // The poll starts while Jita is still listed, so its result could bring the alert back. The
    // clear that follows has to be remembered until the completion has run, and the new Maurasi
    // report must still come through.
    intel::poll_chat_logs(t, false, false);
    intel::clear_intel_alerts(t, key);
    settle();
    EXPECT_EQ(systems(t.intel.intel_alerts), std::vector<std::string>{"Maurasi"});
    EXPECT_EQ(systems(t.intel.channel_monitor->alerts), std::vector<std::string>{"Maurasi"});
    // A remembered key serves only the poll that was in flight and is not carried into later ones.
    EXPECT_TRUE(t.intel.cleared_alert_keys.empty());
    // Clearing all while listening empties both lists; the records stay.
    intel::clear_intel_alerts(t, std::nullopt);
    EXPECT_TRUE(t.intel.intel_alerts.empty() && t.intel.channel_monitor->alerts.empty());
    EXPECT_EQ(t.intel.alert_history.size(), 2u);
}

TEST_F(IntelTest, AlertsLiveFor180Seconds) {
    in_system("Perimeter");
    Toolbox& t = make_intel();
    listen();
    report("Jita +1");
    poll();
    ASSERT_EQ(t.intel.intel_alerts.size(), 1u);
    // The tick alone removes alerts, with no new report needed. At 179.9 s the alert is still
    // there; 100 ms later its age is exactly 180 s and it is gone, so the limit itself is already
    // too old.
    advance(std::chrono::milliseconds(179'900));
    toolbox_tick(t, 1);
    settle();
    EXPECT_EQ(t.intel.intel_alerts.size(), 1u);
    advance(std::chrono::milliseconds(100));
    toolbox_tick(t, 1);
    settle();
    EXPECT_TRUE(t.intel.intel_alerts.empty());
    EXPECT_TRUE(t.intel.channel_monitor->alerts.empty());
}

TEST_F(IntelTest, CurrentAlertsSortByJumpsWithoutACountLastAndRecordsKeep200) {
    in_system("Jita");
    Toolbox& t = make_intel();
    listen();
    // 199 old records and 4 new ones make 203, so the three oldest have to go to keep 200.
    t.intel.alert_history.assign(199, IntelAlert{});  // older records
    report("Amarr hostile", "A");
    report("J100744 bubble", "B");
    report("Perimeter gate", "C");
    report("Jita local", "D");
    poll();
    // From Jita the jumps are 0, 1 and 11. J100744 has no route and so no count, which puts it
    // behind the largest number instead of before 0.
    EXPECT_EQ(systems(t.intel.intel_alerts), (std::vector<std::string>{"Jita", "Perimeter", "Amarr", "J100744"}));
    EXPECT_EQ(t.intel.intel_alerts[2].jumps, 11u);
    // The monitor keeps its own order: newest first.
    EXPECT_EQ(systems(t.intel.channel_monitor->alerts),
              (std::vector<std::string>{"Jita", "Perimeter", "J100744", "Amarr"}));
    ASSERT_EQ(t.intel.alert_history.size(), 200u);
    // New records go in front, so the fifth entry is the first of the older ones.
    EXPECT_EQ(systems({t.intel.alert_history.begin(), t.intel.alert_history.begin() + 5}),
              (std::vector<std::string>{"Jita", "Perimeter", "J100744", "Amarr", ""}));
}

TEST_F(IntelTest, AnnouncementsComeOneAtATimeInListOrder) {
    in_system("Jita");
    Toolbox& t = make_intel();
    listen();
    // The first announcement now waits inside the speaker and keeps its job unfinished, which is
    // why poll_while_held() replaces poll() below.
    speech->hold();
    report("Amarr hostile");
    report("Perimeter gate");
    poll_while_held();
    // Two alerts are due but one call is waiting: the second announcement starts only after the
    // first has ended.
    ASSERT_TRUE(wait_until([&] { return speech->waiting() == 1; }));
    EXPECT_TRUE(t.intel.speaking);
    speech->release();
    ASSERT_TRUE(wait_until([&] { return speech->calls().size() == 2 && !t.intel.speaking; }));
    // Amarr was reported first, yet Perimeter is spoken first, because the list is sorted by
    // jumps, 1 before 11.
    EXPECT_EQ(speech->calls(),
              (std::vector<platform::fake::FakeSpeech::Call>{{"预警，1 跳外，Perimeter 发现敌人", 100, true},
                                                             {"预警，11 跳外，Amarr 发现敌人", 100, true}}));
    // Spoken alerts off: nothing is queued, and turning them on later says nothing old.
    t.intel.voice_alerts = false;
    report("Maurasi +1");
    poll();
    t.intel.voice_alerts = true;
    // Asks for the next announcement by hand. Had the Maurasi alert been queued while speech was
    // off, this would make a third call.
    intel::speak_next_intel_alert(t);
    settle();
    EXPECT_EQ(speech->calls().size(), 2u);
}

TEST_F(IntelTest, AFailedAnnouncementFallsBackToTheChimeAndTheNextStillComes) {
    in_system("Jita");
    Toolbox& t = make_intel();
    listen();
    speech->set_result(fail("no voice"));
    // One scripted answer covers one request. The first chime fails with it and the second gets
    // the fake's default answer.
    audio->script({.result = fail("没有可用的音频输出设备")});
    log::ScopedCapture capture;
    report("Amarr hostile");
    report("Perimeter gate");
    poll();
    // The call count reaches 2 before the second chime has been dealt with, so the wait also needs
    // speaking to be false.
    ASSERT_TRUE(wait_until([&] { return speech->calls().size() == 2 && !t.intel.speaking; }));
    settle();
    int warnings = 0;
    for (const auto& r : capture.records()) warnings += r.message == "could not play channel warning speech";
    EXPECT_EQ(warnings, 2);
    ASSERT_EQ(audio->requests().size(), 2u);
    EXPECT_EQ(audio->requests()[0].source, platform::kWarningChimeResource);
    EXPECT_EQ(count(toast_texts(), "无法播放预警提示音：没有可用的音频输出设备"), 1);  // the second chime played
}

TEST_F(IntelTest, WithoutASoundServerEachAnnouncementWarnsOnceAndTheNextStillComes) {
    // Points the PulseAudio client at a socket that does not exist. It has to be set before the
    // output is created and used.
    tavrik::test::ScopedEnv nowhere("PULSE_SERVER", "unix:" + (dir / "no-server").string());
    auto output = std::make_shared<platform::qt::QtAudioOutput>();
    ToolboxServices s = intel_services();
    s.audio = output;
    s.speaker = intel::speech_speaker(platform::create_speech(output));
    in_system("Jita");
    // make_intel() would install the fake speech and audio, so the Toolbox is made from the
    // changed services and its inputs are typed here.
    Toolbox& t = make(std::move(s));
    t.input(InputName::Logs).set_text(QString::fromStdString(logs.string()));
    t.input(InputName::Character).set_text("Pilot");
    t.input(InputName::Channel).set_text("Intel");
    listen();
    log::ScopedCapture capture;
    report("Amarr hostile");
    report("Perimeter gate");
    poll();
    ASSERT_TRUE(wait_until(
        [&] {
            // Completions, and the toasts they raise, need events to run, so each look at the
            // condition settles first.
            settle();
            return count(toast_texts(), "无法播放预警提示音：没有可用的音频输出设备") == 2 && !t.intel.speaking;
        },
        20000));
    int warnings = 0;
    for (const auto& r : capture.records()) warnings += r.message == "could not play channel warning speech";
    EXPECT_EQ(warnings, 2);
    // The toolbox goes first, since its services share the output. The local pointer keeps the
    // output alive for shut_down().
    toolbox.reset();
    output->shut_down();
}

}  // namespace
}  // namespace tavrik::ui::toolbox::test

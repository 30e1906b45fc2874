/*
 * Follows a local warning from the moment it is raised to the sound or speech it ends in.
 * AlarmHistory decides by key and time whether an alarm may be announced, announce_local_warning
 * then picks sound, speech or silence on the calling thread, and raise_local_alarm joins the two
 * on another thread. Announcer stands in for the audio output and the voice, and records what
 * reached them. Only the raising test has to wait for its results.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "core/log.h"
#include "platform/fake/fake_audio.h"
#include "support/temp_dir.h"
#include "tools/local_warning/notifications.h"

namespace tavrik::tools::local_warning {
namespace {

using namespace std::chrono_literals;
using platform::fake::AudioRequest;
using platform::fake::FakeAudioOutput;

TEST(AlarmHistory, AnnouncesAKeyOncePerMinute) {
    struct Case {
        std::vector<std::chrono::milliseconds> raised;
        std::vector<bool> announced;
    };
    // The minute runs from the last admitted call and its end counts as free: 59,900 ms is refused
    // and 60,000 ms admitted. In the second row 70,000 ms is just 20 s after the refused call, yet
    // passes.
    const Case cases[] = {
        {{0ms, 30'000ms, 59'900ms, 60'000ms}, {true, false, false, true}},
        {{0ms, 50'000ms, 70'000ms}, {true, false, true}},  // the suppressed call does not extend the minute
    };
    for (const Case& c : cases) {
        // Both rows use the same key and start instant, so a shared history would refuse the
        // second row's first call.
        AlarmHistory history;
        const Clock::Instant start{};
        std::vector<bool> announced;
        for (auto at : c.raised) announced.push_back(history.admit("local:A:Jita:1:X", start + at));
        EXPECT_EQ(announced, c.announced);
    }
    AlarmHistory history;
    EXPECT_TRUE(history.admit("local:A:Jita:1:X", {}));
    EXPECT_TRUE(history.admit("keyword:A:Jita:CLS", {}));  // another key is its own
}

TEST(AlarmText, TemplatesAndVolume) {
    EXPECT_EQ(fill_template("本地 {system} 发现 {count} 名敌人", 3, "Amarr"), "本地 Amarr 发现 3 名敌人");
    // The 零 in this template is plain text, so a count of 1 leaves it as it is.
    EXPECT_EQ(fill_template("零 跳外，{system} 发现 {count} 名敌人", 1, "Amarr"), "零 跳外，Amarr 发现 1 名敌人");
    EXPECT_EQ(fill_template("{count}{count} {system}", 12, "{count}"), "1212 {count}");  // no rescanning
    EXPECT_EQ(fill_template("plain", 1, "x"), "plain");
    struct Case {
        float volume;
        std::uint8_t used;
    };
    // The fraction is dropped, not rounded, and the result is held within 0 to 100: 70.9 gives 70,
    // and 0.5 gives 0, which silences an alarm altogether.
    for (const Case& c : {Case{70.9f, 70}, Case{250.0f, 100}, Case{-5.0f, 0}, Case{0.5f, 0}, Case{100.0f, 100}}) {
        EXPECT_EQ(alarm_volume(c.volume), c.used) << c.volume;
    }
}

// What an announcement did: the sounds asked for and the texts spoken.
struct Announcer {
    std::shared_ptr<FakeAudioOutput> audio = std::make_shared<FakeAudioOutput>();
    // Guards spoken, which raise_local_alarm fills from a thread other than the test's.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::uint16_t>> spoken;
    Result<> speech_result;
    // The speak callback keeps a pointer to this Announcer, which must therefore outlive any alarm
    // still being announced. The audio output is shared, so its requests can be read here
    // afterwards.
    AlarmServices services() {
        AlarmServices s;
        s.audio = audio;
        s.speak = [this](std::string_view text, std::uint16_t volume, bool chinese) -> Result<> {
            EXPECT_FALSE(chinese);  // alarms speak with the default voice
            std::lock_guard lock(mutex);
            spoken.emplace_back(std::string(text), volume);
            return speech_result;
        };
        return s;
    }
};

TEST(AlarmAnnouncement, SoundForLocalAlarmsElseSpeech) {
    test::TempDir dir;
    const std::string sound = (dir / "siren.wav").string();
    test::write_text(sound, "RIFF");
    struct Case {
        const char* what;
        std::string key;
        Settings settings;
        std::vector<std::string> files;   // sounds played
        std::vector<std::string> spoken;  // texts spoken
    };
    Settings with_sound;
    with_sound.local_alarm_sound = sound;
    Settings silent = with_sound;
    // Truncates to volume 0. The sound stays set here and in the next settings, to show that
    // neither the sound nor the spoken fallback is used.
    silent.volume = 0.5f;
    Settings off = with_sound;
    off.voice_enabled = false;
    Settings missing;
    missing.local_alarm_sound = (dir / "gone.mp3").string();
    // The sound is requested by its resolved path, which differs from the plain one when the
    // temporary directory lies behind a symbolic link. The call throws if the file does not exist,
    // so it comes after the write.
    const std::string canonical = std::filesystem::canonical(sound).string();
    // The start of the key chooses the way: "local" plays the sound if there is one, while
    // "keyword" is spoken from its own template even with a sound set. A sound file that is gone
    // falls back to the local template.
    const Case cases[] = {
        {"local with sound", "local:A:Amarr:3:x", with_sound, {canonical}, {}},
        {"local without sound", "local:A:Amarr:3:x", Settings{}, {}, {"本地 Amarr 发现 3 名敌人"}},
        {"keyword with sound", "keyword:A:Amarr:CLS", with_sound, {}, {"零 跳外，Amarr 发现 3 名敌人"}},
        {"volume below 1", "local:A:Amarr:3:x", silent, {}, {}},
        {"announcements off", "local:A:Amarr:3:x", off, {}, {}},
        {"sound file deleted", "local:A:Amarr:3:x", missing, {}, {"本地 Amarr 发现 3 名敌人"}},
    };
    for (const Case& c : cases) {
        Announcer announcer;
        announce_local_warning(announcer.services(), {c.settings, c.key, "Amarr", 3});
        std::vector<std::string> files;
        for (const AudioRequest& r : announcer.audio->requests()) files.push_back(r.source);
        EXPECT_EQ(files, c.files) << c.what;
        std::vector<std::string> spoken;
        for (const auto& [text, volume] : announcer.spoken) spoken.push_back(text);
        EXPECT_EQ(spoken, c.spoken) << c.what;
    }
}

TEST(AlarmAnnouncement, AFailedSoundIsSpokenAndAFailedSpeechIsLogged) {
    test::TempDir dir;
    Settings settings;
    settings.local_alarm_sound = (dir / "siren.wav").string();
    settings.volume = 250.0f;
    test::write_text(settings.local_alarm_sound, "RIFF");
    Announcer announcer;
    // Makes the sound fail although its file exists, so the fallback is reached through playback
    // and not through the file check.
    announcer.audio->script({fail("decoder error")});
    announcer.speech_result = fail("no voice");
    log::ScopedCapture capture;
    announce_local_warning(announcer.services(), {settings, "local:A:Jita:4:x", "Jita", 4});
    ASSERT_EQ(announcer.audio->requests().size(), 1u);
    // The output takes a fraction and the voice a percentage: the same limited volume arrives here
    // as 1.0 and below as 100.
    EXPECT_FLOAT_EQ(announcer.audio->requests()[0].volume, 1.0f);  // 250 plays as 100
    ASSERT_EQ(announcer.spoken.size(), 1u);
    EXPECT_EQ(announcer.spoken[0], (std::pair<std::string, std::uint16_t>{"本地 Jita 发现 4 名敌人", 100}));
    const auto records = capture.records();
    // Two things failed but one record is expected: the failed sound is answered by speech and
    // adds no record of its own.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "local warning speech failed");
    EXPECT_EQ(records[0].target, "tavrik::tools::local_warning::notifications");
    EXPECT_EQ(records[0].field("error"), "no voice");
}

TEST(AlarmRaising, RecordsTheKeyBeforeAnnouncingOnItsOwnThread) {
    Announcer announcer;
    // The clock is never advanced, so the three alarms fall at the same instant and within one
    // minute of each other.
    ManualClock clock;
    AlarmHistory history;
    AlarmServices services = announcer.services();
    services.clock = &clock;
    services.history = &history;
    Settings off;
    off.voice_enabled = false;
    raise_local_alarm(services, "local:A:Jita:1:x", "Jita", 1, off);  // silent, yet recorded
    // Voice is on this time, so only the key recorded by the silent call holds this alarm back.
    // Were keys recorded on announcement, the local text would be spoken too.
    raise_local_alarm(services, "local:A:Jita:1:x", "Jita", 1, Settings{});
    raise_local_alarm(services, "keyword:A:Jita:CLS", "Jita", 1, Settings{});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(announcer.mutex);
            if (!announcer.spoken.empty()) break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // The loop stops at the first text. This pause gives a wrongly admitted second alarm time to
    // speak, so that the count of one means something. The lock is not held meanwhile, or that
    // alarm could not record its text.
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(announcer.mutex);
    ASSERT_EQ(announcer.spoken.size(), 1u);
    EXPECT_EQ(announcer.spoken[0].first, "零 跳外，Jita 发现 1 名敌人");
}

}  // namespace
}  // namespace tavrik::tools::local_warning

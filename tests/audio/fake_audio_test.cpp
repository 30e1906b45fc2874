#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "platform/audio.h"
#include "platform/fake/fake_audio.h"

namespace tavrik::platform {
namespace {

using fake::AudioAnswer;
using fake::AudioRequest;
using fake::FakeAudioOutput;
using namespace std::chrono_literals;

TEST(FakeAudio, RecordsEachRequestAsAsked) {
    FakeAudioOutput audio;
    // Both values differ from the 5000 ms expected for the second request, which passes no limits,
    // so a fake that ignored the argument would be noticed.
    const PlaybackLimits custom{.load = 100ms, .stall = 200ms};
    ASSERT_TRUE(audio.play_file("/sounds/siren.mp3", 0.7f, custom));
    ASSERT_TRUE(audio.play_resource(":/sounds/x.wav", 0.25f));
    ASSERT_TRUE(audio.play_pcm({.samples = {1, -2, 3, -4}, .sample_rate = 16000, .channels = 2}, 1.0f));
    ASSERT_TRUE(audio.probe_file("/sounds/new.wav"));

    const auto seen = audio.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].kind, AudioRequest::Kind::File);
    EXPECT_EQ(seen[0].source, "/sounds/siren.mp3");
    EXPECT_FLOAT_EQ(seen[0].volume, 0.7f);
    EXPECT_EQ(seen[0].limits.load, 100ms);
    EXPECT_EQ(seen[0].limits.stall, 200ms);
    EXPECT_EQ(seen[1].kind, AudioRequest::Kind::Resource);
    EXPECT_EQ(seen[1].source, ":/sounds/x.wav");
    EXPECT_EQ(seen[1].limits.load, 5000ms);
    EXPECT_EQ(seen[1].limits.stall, 5000ms);
    EXPECT_EQ(seen[2].kind, AudioRequest::Kind::Pcm);
    EXPECT_EQ(seen[2].pcm.samples, (std::vector<std::int16_t>{1, -2, 3, -4}));
    EXPECT_EQ(seen[2].pcm.sample_rate, 16000);
    EXPECT_EQ(seen[2].pcm.channels, 2);
    EXPECT_EQ(seen[3].kind, AudioRequest::Kind::Probe);
    EXPECT_EQ(seen[3].source, "/sounds/new.wav");
}

TEST(FakeAudio, AnswersTheScriptInOrderThenTheDefault) {
    FakeAudioOutput audio;
    audio.script({.result = fail("first")});
    // An empty answer means success and still takes its place in the script, so the second call
    // gets "ok" and the third gets "third".
    audio.script({});
    audio.script({.result = fail("third")});
    audio.set_default({.result = fail("default")});
    std::vector<std::string> answers;
    for (int i = 0; i < 5; ++i) {
        const auto played = audio.play_resource(kWarningChimeResource, 1.0f);
        answers.push_back(played ? "ok" : played.error().full_text());
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"first", "ok", "third", "default", "default"}));
}

TEST(FakeAudio, HoldsARequestUntilReleasedWithoutHoldingUpTheOthers) {
    FakeAudioOutput audio;
    audio.script({.result = fail("late"), .held = true});
    audio.script({.result = fail("later"), .held = true});
    auto first = std::async(std::launch::async, [&] { return audio.play_file("a.wav", 1.0f); });
    // The second call starts only once the first is recorded; otherwise b.wav might take the
    // answer "late".
    ASSERT_TRUE(audio.wait_for_requests(1));
    auto second = std::async(std::launch::async, [&] { return audio.play_file("b.wav", 1.0f); });
    ASSERT_TRUE(audio.wait_for_requests(2));

    // A third caller is answered while the two are held.
    EXPECT_TRUE(audio.play_pcm({.samples = {0}}, 1.0f));
    // A zero wait only looks at the state: timeout means the call is still blocked.
    EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
    // Releases go to the held requests in the order they came.
    audio.release();
    const auto held = first.get();
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().full_text(), "late");
    // One release lets exactly one held request go, so the second must still be waiting here.
    EXPECT_EQ(second.wait_for(0ms), std::future_status::timeout);
    audio.release();
    EXPECT_EQ(second.get().error().full_text(), "later");
    ASSERT_EQ(audio.requests().size(), 3u);
    // Requests are listed by arrival and not by when they were answered: b.wav stays second
    // although the PCM call finished before it.
    EXPECT_EQ(audio.requests()[1].source, "b.wav");
}

TEST(FakeAudio, ShutDownEndsAWaitingRequestAndRefusesTheRest) {
    FakeAudioOutput audio;
    audio.script({.held = true});
    // The delay is far longer than the test should run, so shutting down has to cut it short.
    audio.script({.delay = 60s});
    auto held = std::async(std::launch::async, [&] { return audio.play_pcm({.samples = {0}}, 1.0f); });
    ASSERT_TRUE(audio.wait_for_requests(1));
    auto delayed = std::async(std::launch::async, [&] { return audio.play_pcm({.samples = {0}}, 1.0f); });
    // The delayed call is not waited for, so it may arrive before or after this. Either way it has
    // to end with kOutputClosed.
    audio.shut_down();

    for (auto* call : {&held, &delayed}) {
        const auto result = call->get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().full_text(), kOutputClosed);
    }
    const auto later = audio.probe_file("x.wav");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().full_text(), kOutputClosed);
    EXPECT_TRUE(audio.is_shut_down());
}

TEST(WarningChime, PlaysTheBundledChimeAtFullVolume) {
    FakeAudioOutput audio;
    ASSERT_TRUE(play_warning_chime(audio));
    ASSERT_EQ(audio.requests().size(), 1u);
    EXPECT_EQ(audio.requests()[0].kind, AudioRequest::Kind::Resource);
    // The path is spelled out instead of using kWarningChimeResource, so a change to the constant
    // fails here.
    EXPECT_EQ(audio.requests()[0].source, ":/sounds/chime.wav");
    EXPECT_FLOAT_EQ(audio.requests()[0].volume, 1.0f);
}

TEST(WarningChime, AFailureNamesTheChimeWithTheOutputsErrorAsCause) {
    FakeAudioOutput audio;
    audio.script({.result = fail(kNoOutputDevice)});
    // Context goes in front of the message it wraps, so this error reads "outer: Could not open
    // file" and the chime's own text comes before that.
    audio.script({.result = fail(Error("Could not open file").context("outer"))});
    const auto no_device = play_warning_chime(audio);
    ASSERT_FALSE(no_device);
    EXPECT_EQ(no_device.error().full_text(), "无法播放预警提示音: 没有可用的音频输出设备");
    const auto nested = play_warning_chime(audio);
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().full_text(), "无法播放预警提示音: outer: Could not open file");
}

// The compiled-in chime is a short 16-bit PCM mono WAV.
TEST(WarningChime, TheResourceIsAShortMonoPcmWav) {
    QFile file(kWarningChimeResource);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The fixed offsets below reach up to byte 43, so a shorter file must stop the test here.
    ASSERT_GE(bytes.size(), 44);
    // WAV numbers are little-endian. The uint8_t casts keep bytes of 0x80 and above from being
    // sign-extended: 0x22 0x56 reads as 0x5622, or 22050.
    auto u16 = [&](int at) { return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8); };
    auto u32 = [&](int at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
    EXPECT_EQ(bytes.mid(0, 4), "RIFF");
    EXPECT_EQ(bytes.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1);   // PCM
    EXPECT_EQ(u16(22), 1);   // mono
    EXPECT_EQ(u16(34), 16);  // bits per sample
    // The checks that follow take the data chunk's size from offset 40, which holds only if the
    // chunk comes right after a 16-byte format block.
    ASSERT_EQ(bytes.mid(36, 4), "data");
    // Data bytes divided by two bytes a sample and by the sample rate: 17640 bytes at 22050 Hz
    // would be 0.4 s.
    const double seconds = double(u32(40)) / 2.0 / double(u32(24));
    EXPECT_GT(seconds, 0.3);
    EXPECT_LT(seconds, 0.5);
    // The sound data must run to the end of the file, with no further chunk after it and nothing
    // cut off.
    EXPECT_EQ(std::size_t(u32(40)) + 44, std::size_t(bytes.size()));
}

}  // namespace
}  // namespace tavrik::platform

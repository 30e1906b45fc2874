// Speech heard through a private PulseAudio with a null sink, and cut off at its limit
// when the sink takes no sound.
#include <gtest/gtest.h>

#include <future>

#include "platform/qt/qt_audio_output.h"
#include "platform/speech.h"
#include "pulse/pulse_server.h"
#include "pulse/sound.h"
#include "support/temp_dir.h"

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;
using test::PulseServerEnvironment;

const auto* const kPulse = ::testing::AddGlobalTestEnvironment(new PulseServerEnvironment());

// Speech, unlike silence, has loud samples.
bool heard_speech(const std::vector<std::int16_t>& samples) {
    std::size_t loud = 0;
    for (const std::int16_t s : samples) loud += std::abs(static_cast<int>(s)) > 2000;
    return loud > 2000;
}

TEST(SpeechThroughPulseAudio, AnAlertIsHeard) {
    auto& monitor = PulseServerEnvironment::monitor();
    const std::size_t from = monitor.settle(4410);
    auto speech = create_speech(std::make_shared<qt::QtAudioOutput>());
    const auto spoken = speech->speak_text("预警，3 跳外，Jita 发现敌人", 100, true);
    ASSERT_TRUE(spoken) << spoken.error().full_text();
    EXPECT_TRUE(monitor.wait_for(heard_speech, 20s, from)) << "no speech heard in 20 s";
}

// PulseAudio only: on PipeWire no stream can be opened on a sink that takes nothing (see
// the audio tests' ASuspendedSinkFailsAtTheLimitInsteadOfHanging).
TEST(SpeechThroughPulseAudio, ASuspendedSinkCutsTheCallOffAtItsLimit) {
    auto& server = PulseServerEnvironment::server();
    if (server.kind() != test::SoundServerKind::pulseaudio) GTEST_SKIP() << "PulseAudio only (see above)";
    // The sink plays before it is suspended. That call must succeed, so it keeps the usual
    // limit: a loaded machine can be seconds late.
    const auto output = std::make_shared<qt::QtAudioOutput>();
    const auto normal = create_speech(output)->speak_text("预警，Jita 发现敌人", 100, true);
    ASSERT_TRUE(normal) << normal.error().full_text();
    // Only the call that is meant to run out of time gets a stall limit shorter than the usual 5 s.
    auto speech = create_speech(output, 1500ms);
    ASSERT_TRUE(server.stall_sink(true));
    const auto suspended = speech->speak_text("预警，Jita 发现敌人", 100, true);
    ASSERT_TRUE(server.stall_sink(false));
    ASSERT_FALSE(suspended);
    // The output is free again: the next announcement is spoken.
    auto& monitor = PulseServerEnvironment::monitor();
    const std::size_t from = monitor.settle(4410);
    const auto next =
        create_speech(std::make_shared<qt::QtAudioOutput>())->speak_text("预警，当前星系 Jita 发现敌人", 100, true);
    ASSERT_TRUE(next) << next.error().full_text();
    EXPECT_TRUE(monitor.wait_for(heard_speech, 20s, from)) << "no speech heard in 20 s";
}

// Speech never waits for an alarm sound: asked for while a long one plays, it is heard at
// once, over the sound, and its call returns while the sound goes on.
TEST(SpeechThroughPulseAudio, SpeechDuringALongSoundIsHeardAtOnce) {
    auto& monitor = PulseServerEnvironment::monitor();
    const std::size_t from = monitor.settle(4410);
    test::TempDir dir;
    // A quiet tone: none of its samples is loud enough to count as speech.
    test::write_wav(dir / "long.wav", {.rate = 22050, .amplitude = 0.03, .tones = {400.0}, .tone_frames = 22050 * 30});
    const auto output = std::make_shared<qt::QtAudioOutput>();
    auto sound = std::async(std::launch::async, [&] { return output->play_file(dir / "long.wav", 1.0f); });
    ASSERT_TRUE(monitor.wait_for(
        [](const auto& samples) { return test::trace_tone(samples, 44100, 400.0, 0.01).peak >= 0.01; }, 20s, from))
        << "the sound was not heard in 20 s";
    const std::size_t asked = monitor.size();
    const auto spoken = create_speech(output)->speak_text("预警，Jita 发现敌人", 100, true);
    ASSERT_TRUE(spoken) << spoken.error().full_text();
    EXPECT_EQ(sound.wait_for(0ms), std::future_status::timeout) << "the speech waited for the sound";
    EXPECT_TRUE(monitor.wait_for(heard_speech, 20s, asked)) << "no speech heard in 20 s";
    output->shut_down();  // the rest of the sound is not needed
    EXPECT_EQ(sound.get().error().full_text(), kOutputClosed);
}

}  // namespace
}  // namespace tavrik::platform

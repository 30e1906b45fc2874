#include <gtest/gtest.h>

#include <QFile>
#include <future>
#include <thread>

#include "platform/audio.h"
#include "platform/qt/playback.h"
#include "platform/qt/qt_audio_output.h"
#include "pulse/pulse_server.h"
#include "pulse/sound.h"
#include "support/temp_dir.h"

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;
using test::PulseServerEnvironment;
using test::trace_tone;

const auto* const kPulse = ::testing::AddGlobalTestEnvironment(new PulseServerEnvironment());

constexpr int kRate = 44100;        // of the recordings
constexpr double kB5 = 987.77;      // the chime's first tone
constexpr double kE6 = 1318.51;     // and its second
constexpr double kHeard = 0.05;     // a tone level that is clearly there
constexpr double kMarker = 3000.0;  // a tone played after others, to know they are recorded

// The chime's two tones, the second after the first.
bool heard_chime(const std::vector<std::int16_t>& samples) {
    const auto first = trace_tone(samples, kRate, kB5, kHeard);
    const auto second = trace_tone(samples, kRate, kE6, kHeard);
    return !first.loud.empty() && !second.loud.empty() && second.loud.front() > first.loud.front();
}

std::function<bool(const std::vector<std::int16_t>&)> heard_tone(double frequency, double level = kHeard) {
    return [=](const auto& samples) { return trace_tone(samples, kRate, frequency, level).peak >= level; };
}

Pcm tone(double frequency, int ms, double amplitude = 0.5, int rate = 22050, int channels = 1) {
    return {.samples = test::sine(rate, channels, frequency, amplitude, ms), .sample_rate = rate, .channels = channels};
}

class QtAudio : public ::testing::Test {
protected:
    void SetUp() override { mark(); }

    test::PulseServer& server() { return PulseServerEnvironment::server(); }
    test::MonitorRecording& monitor() { return PulseServerEnvironment::monitor(); }
    // From here on (once the recording has caught up with what played before).
    void mark() { from_ = monitor().settle(kRate / 10); }
    bool heard(const std::function<bool(const std::vector<std::int16_t>&)>& sound) {
        return monitor().wait_for(sound, 20s, from_);
    }
    std::vector<std::int16_t> recorded() { return monitor().samples(from_); }

    std::filesystem::path chime_file() {
        const auto path = dir / "chime.wav";
        if (!std::filesystem::exists(path)) QFile::copy(kWarningChimeResource, QString::fromStdString(path.string()));
        return path;
    }

    test::TempDir dir;
    // A caller waits this long past a playback's limit for the owner thread, which on a loaded
    // machine can be seconds behind in closing a stream.
    qt::QtAudioOutput output{{.grace = 20s}};
    std::size_t from_ = 0;
};

TEST_F(QtAudio, TheNullSinkHearsTheChime) {
    const auto played = play_warning_chime(output);
    ASSERT_TRUE(played) << played.error().full_text();
    EXPECT_TRUE(heard(heard_chime)) << "the chime was not heard in 20 s";
}

TEST_F(QtAudio, PlaysASoundFile) {
    const auto played = output.play_file(chime_file(), 1.0f);
    ASSERT_TRUE(played) << played.error().full_text();
    EXPECT_TRUE(heard(heard_chime)) << "the chime was not heard in 20 s";
}

TEST_F(QtAudio, PlaysPcmInEachLayout) {
    struct Case {
        int rate;
        int channels;
        double frequency;
    };
    for (const Case c : {Case{22050, 1, 660.0}, Case{44100, 2, 880.0}, Case{16000, 1, 500.0}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        mark();
        const auto played = output.play_pcm(tone(c.frequency, 300, 0.5, c.rate, c.channels), 1.0f);
        ASSERT_TRUE(played) << played.error().full_text();
        EXPECT_TRUE(heard(heard_tone(c.frequency, 0.3))) << "the tone was not heard in 20 s";
    }
}

TEST_F(QtAudio, VolumeScalesTheSoundLinearly) {
    auto loudness = [&](float volume) {
        mark();
        EXPECT_TRUE(output.play_pcm(tone(440.0, 300, 0.8), volume));
        // The output plays one sound after the other: once a marker played after the
        // tone is heard, the whole tone is in the recording, however far it lags.
        EXPECT_TRUE(output.play_pcm(tone(kMarker, 100), 1.0f));
        EXPECT_TRUE(heard(heard_tone(kMarker))) << "the marker after the tone at volume " << volume << " was not heard";
        return trace_tone(recorded(), kRate, 440.0, 1.0).peak;
    };
    const double full = loudness(1.0f);
    ASSERT_GT(full, 0.7);
    EXPECT_NEAR(loudness(0.5f) / full, 0.5, 0.05);
    EXPECT_NEAR(loudness(0.25f) / full, 0.25, 0.05);
    EXPECT_LT(loudness(0.0f), 0.01);
    EXPECT_NEAR(loudness(7.0f) / full, 1.0, 0.05);  // above full volume counts as full
}

TEST_F(QtAudio, TwoCallersAtOnceArePlayedOneAfterTheOther) {
    auto low = std::async(std::launch::async, [&] { return output.play_pcm(tone(600.0, 300), 1.0f); });
    auto high = std::async(std::launch::async, [&] { return output.play_pcm(tone(1500.0, 300), 1.0f); });
    ASSERT_TRUE(low.get());
    ASSERT_TRUE(high.get());
    ASSERT_TRUE(heard([](const auto& samples) { return heard_tone(600.0)(samples) && heard_tone(1500.0)(samples); }))
        << "the two tones were not heard in 20 s";
    const auto samples = recorded();
    const auto a = trace_tone(samples, kRate, 600.0, kHeard).loud;
    const auto b = trace_tone(samples, kRate, 1500.0, kHeard).loud;
    for (std::size_t start : a) EXPECT_EQ(std::ranges::count(b, start), 0) << "both tones at sample " << start;
}

// A decoder that gives nothing more, before its first buffer or part way through, is dropped
// and the sound decoded again by a new one, within the load limit (the first is waited for
// one second, each next one twice as long as the one before); the whole sound plays.
TEST_F(QtAudio, ADecoderThatGivesNothingIsReplacedWithinTheLoadLimit) {
    struct Case {
        int stalled;  // how many decoders in a row stall
        int after;    // buffers each of them gives first
        std::chrono::milliseconds load;
        bool plays;
    };
    for (const Case c : {Case{1, 0, 60s, true}, Case{2, 0, 60s, true}, Case{1, 1, 60s, true},
                         Case{1000, 0, 2500ms, false}}) {
        SCOPED_TRACE(std::to_string(c.stalled) + " decoders stalled after " + std::to_string(c.after) + " buffers");
        mark();
        int attempts = 0;
        const qt::PlaybackControl control{
            .set_deadline = [](qt::Clock::time_point) {},
            .stopping = [] { return false; },
            .stall_decoder =
                [&](int attempt) -> std::optional<int> {
                    attempts = std::max(attempts, attempt + 1);
                    if (attempt < c.stalled) return c.after;
                    return std::nullopt;
                },
        };
        const auto began = qt::Clock::now();
        const auto played =
            qt::play_sound(qt::SoundResource{kWarningChimeResource}, 1.0f, {.load = c.load, .margin = 60s}, control);
        if (c.plays) {
            ASSERT_TRUE(played) << played.error().full_text();
            EXPECT_GT(attempts, c.stalled);
            EXPECT_TRUE(heard(heard_chime)) << "the chime was not heard in 20 s";
        } else {
            ASSERT_FALSE(played);
            EXPECT_EQ(played.error().full_text(), kLoadTimedOut);
            EXPECT_GE(qt::Clock::now() - began, c.load);
            EXPECT_EQ(attempts, 2);  // waited 1 s, then 2 s cut short by the limit
        }
    }
}

TEST_F(QtAudio, UnreadableFilesFailWithTheReason) {
    test::write_text(dir / "text.mp3", "this is not a sound\n");
    std::filesystem::create_directories(dir / "folder.wav");
    struct Case {
        std::filesystem::path file;
        std::string error;  // empty: any error but a timeout
    };
    const Case cases[] = {
        {dir / "text.mp3", ""},
        {dir / "missing.wav", "无法打开声音文件: " + (dir / "missing.wav").string()},
        {dir / "folder.wav", "无法打开声音文件: " + (dir / "folder.wav").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        for (bool probe : {false, true}) {
            const auto result = probe ? output.probe_file(c.file) : output.play_file(c.file, 1.0f);
            ASSERT_FALSE(result);
            if (c.error.empty()) {
                EXPECT_NE(result.error().full_text(), kLoadTimedOut);
                EXPECT_FALSE(result.error().full_text().empty());
            } else {
                EXPECT_EQ(result.error().full_text(), c.error);
            }
        }
    }
    EXPECT_TRUE(output.probe_file(chime_file()));
    const auto missing = output.play_resource(":/sounds/none.wav", 1.0f);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full_text(), "找不到声音资源: :/sounds/none.wav");
}

TEST_F(QtAudio, BadPcmFailsAndEmptyPcmSucceeds) {
    EXPECT_TRUE(output.play_pcm({}, 1.0f));
    for (const Pcm& bad : {Pcm{.samples = {1, 2, 3}, .sample_rate = 22050, .channels = 2},
                           Pcm{.samples = {1}, .sample_rate = 0, .channels = 1},
                           Pcm{.samples = {1}, .sample_rate = 22050, .channels = 0}}) {
        const auto result = output.play_pcm(bad, 1.0f);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().full_text(), "PCM 格式无效");
    }
}

TEST_F(QtAudio, ASuspendedSinkFailsAtTheLimitInsteadOfHanging) {
    ASSERT_TRUE(server().suspend_sink(true));
    // Loading the chime must succeed for the playback to meet its limit: only the playing
    // gets a short one.
    const PlaybackLimits limits{.load = 20s, .margin = 300ms, .unknown_length_limit = 2000ms};
    const auto chime = output.play_resource(kWarningChimeResource, 1.0f, limits);
    const auto pcm = output.play_pcm(tone(700.0, 200), 1.0f, limits);
    ASSERT_TRUE(server().suspend_sink(false));
    ASSERT_FALSE(chime);
    EXPECT_EQ(chime.error().full_text(), kPlayTimedOut);
    ASSERT_FALSE(pcm);
    EXPECT_EQ(pcm.error().full_text(), kPlayTimedOut);

    // The output plays again once the sink takes sound.
    mark();
    ASSERT_TRUE(output.play_pcm(tone(700.0, 200), 1.0f));
    EXPECT_TRUE(heard(heard_tone(700.0))) << "the tone after the suspension was not heard in 20 s";
}

TEST_F(QtAudio, ShutDownStopsThePlayingSoundAndRefusesTheRest) {
    auto playing = std::async(std::launch::async, [&] { return output.play_pcm(tone(800.0, 10000), 1.0f); });
    ASSERT_TRUE(heard(heard_tone(800.0))) << "the long tone was not heard in 20 s";
    auto queued = std::async(std::launch::async, [&] { return output.play_pcm(tone(900.0, 100), 1.0f); });
    output.shut_down();
    for (auto* call : {&playing, &queued}) {
        const auto result = call->get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().full_text(), kOutputClosed);
    }
    const auto later = output.play_resource(kWarningChimeResource, 1.0f);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().full_text(), kOutputClosed);

    // The stream has stopped: the monitor hears silence again (the recording may lag
    // behind, so the test waits for the silence; a tone that went on never gives it).
    double level = 1.0;
    EXPECT_TRUE(heard([&](const auto& samples) {
        if (samples.size() < std::size_t(kRate / 10)) return false;
        level = test::tone_level(std::span(samples.data() + samples.size() - kRate / 10, kRate / 10), kRate, 800.0);
        return level < 0.01;
    })) << "the last 100 ms recorded still hold the tone at level "
        << level;
}

}  // namespace
}  // namespace tavrik::platform

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "encode_sound.h"

#include "platform/audio.h"
#include "platform/qt/playback.h"
#include "platform/qt/qt_audio_output.h"
#include "platform/qt/sound_decoder.h"
#include "pulse/pulse_server.h"
#include "pulse/sound.h"
#include "support/temp_dir.h"

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;
using test::PulseServerEnvironment;
using test::ToneSequence;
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

// A PNG of noise: it hardly compresses, so its file is about as large as its pixels.
std::string noise_png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        auto* line = image.scanLine(y);
        for (int x = 0; x < width * 3; x += 4) {
            const std::uint32_t bits = random();
            for (int i = 0; i < 4 && x + i < width * 3; ++i) line[x + i] = std::uint8_t(bits >> (8 * i));
        }
    }
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG", 100);  // stored, not compressed: fast, and noise would not shrink
    return bytes.toStdString();
}

// Six tones of 0.6 s in stereo: more than a decoder may decode ahead of the output.
const ToneSequence kSteps{.rate = 44100,
                          .channels = 2,
                          .amplitude = 0.5,
                          .tones = {500.0, 800.0, 1100.0, 1400.0, 1700.0, 2000.0},
                          .tone_frames = 26460};

// Each tone of the sequence was heard for its length (give or take 50 ms: a pause of the
// output within a tone may cost or add a window of 10 ms), after the one before, and
// never again once the next one had begun: the sound played whole and in order, no
// tenth of a second skipped or played twice, however long the pauses.
::testing::AssertionResult played_in_order(const std::vector<std::int16_t>& samples, const ToneSequence& sequence) {
    constexpr int kWindowMs = 10;
    constexpr std::size_t kWindow = kRate * kWindowMs / 1000;
    constexpr std::size_t kSlack = 5;  // windows
    const auto expected = std::size_t(sequence.tone_frames * 1000 / kWindowMs / sequence.rate);
    std::vector<std::vector<std::size_t>> loud;
    for (double frequency : sequence.tones) {
        loud.push_back(trace_tone(samples, kRate, frequency, 0.2, kWindowMs).loud);
        if (loud.back().empty()) return ::testing::AssertionFailure() << frequency << " Hz was not heard";
        if (loud.back().size() + kSlack < expected || loud.back().size() > expected + kSlack) {
            return ::testing::AssertionFailure() << frequency << " Hz was heard for " << loud.back().size() * kWindowMs
                                                 << " ms instead of " << expected * kWindowMs << " ms";
        }
    }
    for (std::size_t i = 0; i + 1 < loud.size(); ++i) {
        // The last window of a tone may hold the beginning of the next one.
        if (loud[i].back() > loud[i + 1].front() + kWindow) {
            return ::testing::AssertionFailure() << sequence.tones[i] << " Hz was heard again after "
                                                 << sequence.tones[i + 1] << " Hz had begun";
        }
    }
    return ::testing::AssertionSuccess();
}

// How many threads of this process bear the name.
int threads_named(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (test::read_text(task.path() / "comm") == name + "\n") ++count;
    }
    return count;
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

    // The tones as a file of the kind its name gives (wav: 16-bit PCM).
    std::filesystem::path sound_file(const std::string& name, const ToneSequence& tones) {
        const auto path = dir / name;
        if (path.extension() == ".wav") {
            test::write_wav(path, tones);
        } else {
            const auto encoded = test::encode_sound(path, tones);
            EXPECT_TRUE(encoded) << encoded.error().full_text();
        }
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

TEST_F(QtAudio, PlaysEachKindOfSoundFile) {
    const auto tone_of = [](double frequency, int rate, int channels) {
        return ToneSequence{.rate = rate, .channels = channels, .tones = {frequency}, .tone_frames = rate / 2};
    };
    struct Case {
        std::filesystem::path file;
        std::function<bool(const std::vector<std::int16_t>&)> heard;
    };
    test::write_wav(dir / "8-bit.wav", tone_of(440.0, 8000, 1), 8);
    const Case cases[] = {
        {chime_file(), heard_chime},
        {dir / "8-bit.wav", heard_tone(440.0)},
        {sound_file("stereo-48k.wav", tone_of(1200.0, 48000, 2)), heard_tone(1200.0)},
        {sound_file("tone.mp3", tone_of(660.0, 44100, 1)), heard_tone(660.0)},
        {sound_file("tone.wma", tone_of(880.0, 44100, 2)), heard_tone(880.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        mark();
        const auto probed = output.probe_file(c.file);
        ASSERT_TRUE(probed) << probed.error().full_text();
        const auto played = output.play_file(c.file, 1.0f);
        ASSERT_TRUE(played) << played.error().full_text();
        EXPECT_TRUE(heard(c.heard)) << "the sound was not heard in 20 s";
    }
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

// Each sound has a stream of its own, mixed by the server: one asked for while a long one
// plays sounds at once, and its caller returns while the long one goes on.
TEST_F(QtAudio, ASoundAskedForDuringALongOnePlaysAtOnce) {
    auto long_one = std::async(std::launch::async, [&] { return output.play_pcm(tone(600.0, 30000), 1.0f); });
    ASSERT_TRUE(heard(heard_tone(600.0))) << "the long tone was not heard in 20 s";
    const auto short_one = output.play_pcm(tone(1500.0, 300), 1.0f);
    ASSERT_TRUE(short_one) << short_one.error().full_text();
    EXPECT_EQ(long_one.wait_for(0ms), std::future_status::timeout) << "the short tone waited for the long one";
    ASSERT_TRUE(heard(heard_tone(1500.0))) << "the short tone was not heard in 20 s";
    const auto samples = recorded();
    const auto low = trace_tone(samples, kRate, 600.0, kHeard).loud;
    const auto high = trace_tone(samples, kRate, 1500.0, kHeard).loud;
    EXPECT_TRUE(std::ranges::any_of(high, [&](std::size_t at) { return std::ranges::count(low, at) > 0; }))
        << "the two tones were never heard together";
    output.shut_down();  // the long one is not needed to its end
    EXPECT_EQ(long_one.get().error().full_text(), kOutputClosed);
}

// A decoder that hangs (as on a read that never returns), before its first chunk or part
// way through, is replaced once it has shown no sign of life for a second (each next one
// is waited for twice as long), and the new one goes on from the end of the last chunk
// handed over: the whole sound plays, in order, nothing twice. An MP3 is found again by
// seeking as well as a WAV, and a sound in which the new decoder cannot seek by decoding
// it from the start. (On a loaded machine a healthy replacement may itself be taken for
// hanging and replaced: that costs time, never sound.)
struct HangingDecoderCase {
    std::string file;
    int stalled;       // how many decoders in a row hang
    int before_chunk;  // the chunk (of a tenth of a second) each of them hangs before
    bool seek_fails = false;
};

class HangingDecoder : public QtAudio {
protected:
    void play_each(const std::vector<HangingDecoderCase>& cases);
};

TEST_F(HangingDecoder, AWavDecoderThatHangsIsReplacedAndTheSoundGoesOnWhereItStopped) {
    play_each({{"steps.wav", 1, 0}, {"steps.wav", 2, 0}, {"steps.wav", 1, 8}});
}

TEST_F(HangingDecoder, AnMp3DecoderThatHangsIsReplacedAndTheSoundGoesOnWhereItStopped) {
    play_each({{"steps.mp3", 1, 8}, {"steps.mp3", 1, 8, true}});
}

void HangingDecoder::play_each(const std::vector<HangingDecoderCase>& cases) {
    for (const HangingDecoderCase& c : cases) {
        const auto file = std::filesystem::exists(dir / c.file) ? dir / c.file : sound_file(c.file, kSteps);
        SCOPED_TRACE(c.file + ": " + std::to_string(c.stalled) + " decoders hang before chunk " +
                     std::to_string(c.before_chunk) + (c.seek_fails ? ", seeking fails" : ""));
        mark();
        int attempts = 0;
        const qt::PlaybackControl control{
            .set_deadline = [](qt::Clock::time_point) {},
            .stopping = [] { return false; },
            .stall_decoder =
                [&](int attempt) -> std::optional<int> {
                    attempts = std::max(attempts, attempt + 1);
                    if (attempt < c.stalled) return c.before_chunk;
                    return std::nullopt;
                },
            .seek_fails = c.seek_fails,
        };
        const auto played = qt::play_sound(qt::SoundFile{file}, 1.0f, {.load = 60s, .stall = 60s}, control);
        ASSERT_TRUE(played) << played.error().full_text();
        EXPECT_GE(attempts, c.stalled + 1);
        if (!heard([&](const auto& samples) { return bool(played_in_order(samples, kSteps)); })) {
            EXPECT_TRUE(played_in_order(recorded(), kSteps));
        }
    }
}

// Decoders that keep hanging are given up on once the sound has waited for them as long as
// the load limit allows, before the output started or while it waited part way; at least
// one replacement was tried.
TEST_F(HangingDecoder, DecodersThatKeepHangingFailTheSoundAtTheLoadLimit) {
    const auto wav = sound_file("steps.wav", kSteps);
    struct Case {
        std::string name;
        int first_before_chunk;  // where the first decoder hangs; every later one hangs at once
        std::chrono::milliseconds load;
    };
    for (const Case& c : {Case{"before the first chunk", 0, 4000ms}, Case{"part way", 5, 3000ms}}) {
        SCOPED_TRACE(c.name);
        mark();
        int attempts = 0;
        const qt::PlaybackControl control{
            .set_deadline = [](qt::Clock::time_point) {},
            .stopping = [] { return false; },
            .stall_decoder =
                [&](int attempt) -> std::optional<int> {
                    attempts = std::max(attempts, attempt + 1);
                    return attempt == 0 ? c.first_before_chunk : 0;
                },
        };
        const auto began = qt::Clock::now();
        const auto played = qt::play_sound(qt::SoundFile{wav}, 1.0f, {.load = c.load, .stall = 60s}, control);
        ASSERT_FALSE(played);
        EXPECT_EQ(played.error().full_text(), kLoadTimedOut);
        EXPECT_GE(qt::Clock::now() - began, c.load);
        EXPECT_GE(attempts, 2);
        if (c.first_before_chunk > 0) {
            EXPECT_TRUE(heard(heard_tone(kSteps.tones[0], 0.2))) << "the start was not heard in 20 s";
        }
    }
}

// A sound of any length that import accepts (up to 32 MiB) starts within the load limit,
// is heard, and costs no more memory than a chime of under a second, give or take 32 MiB
// (each measured in a process of its own). The long ones are stopped a second after
// their first sound; the chime plays to its end. A cover picture of 20 MB in an MP3 is
// neither read nor decoded: the MP3 costs what the chime does, give or take 8 MiB.
TEST_F(QtAudio, LongSoundsAndCoverPicturesCostAboutTheMemoryOfAChime) {
    const auto hour = dir / "hour.wav";  // 60 minutes at 8 kHz, 8-bit mono: 28.8 MB
    test::write_wav(hour, {.rate = 8000, .tones = {400.0}, .tone_frames = 8000 * 3600}, 8);
    const auto hours = dir / "nine-hours.wav";  // 9.3 hours at 1 kHz, 8-bit mono: exactly 32 MiB
    test::write_wav(hours, {.rate = 1000, .tones = {200.0}, .tone_frames = 33'554'432 - 44}, 8);
    ASSERT_EQ(std::filesystem::file_size(hours), 33'554'432u);
    const auto covered = sound_file("covered.mp3", {.rate = 44100, .tones = {750.0}, .tone_frames = 44100});
    test::add_cover_picture(covered, "image/png", noise_png(2600, 2600));
    ASSERT_GT(std::filesystem::file_size(covered), 20'000'000u);
    struct Case {
        std::filesystem::path file;
        std::function<bool(const std::vector<std::int16_t>&)> heard;
        int play_ms;  // 0: to its end
        std::string result;
        long more_kib;  // at most this much more than the chime
    };
    const Case cases[] = {
        {chime_file(), heard_chime, 0, "ok", 0},
        {hour, heard_tone(400.0), 1000, std::string("error: ") + kOutputClosed, 32 * 1024},
        {hours, heard_tone(200.0), 1000, std::string("error: ") + kOutputClosed, 32 * 1024},
        {covered, heard_tone(750.0), 0, "ok", 8 * 1024},
    };
    long chime_peak_kib = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        mark();
        const auto run = test::run_to_end({TAVRIK_AUDIO_PLAY, "measure", c.file.string(), std::to_string(c.play_ms)},
                                          120s);
        ASSERT_TRUE(run) << run.error().full_text();
        std::istringstream lines(run->output);
        std::string result;
        std::getline(lines, result);
        std::map<std::string, long> figures;
        for (std::string key; lines >> key;) lines >> figures[key];
        EXPECT_EQ(result, c.result) << run->errors;
        EXPECT_GE(figures["first_sound_ms"], 0) << run->output;
        ASSERT_GT(figures["peak_kib"], 0) << run->output;
        EXPECT_TRUE(heard(c.heard)) << "the sound was not heard in 20 s";
        if (c.file == chime_file()) {
            chime_peak_kib = figures["peak_kib"];
        } else {
            EXPECT_LE(figures["peak_kib"] - chime_peak_kib, c.more_kib)
                << "peak " << figures["peak_kib"] << " KiB, the chime's " << chime_peak_kib << " KiB";
        }
    }
}

// The decoder keeps at most three seconds of stereo ahead of the output, however fast it
// decodes and however long the sound: memory stays flat.
TEST_F(QtAudio, DecodedSoundAheadOfTheOutputStaysWithinItsBound) {
    const auto file = dir / "twenty-seconds.wav";
    test::write_wav(file, {.rate = 44100, .channels = 2, .tones = {450.0}, .tone_frames = 44100 * 20});
    std::chrono::microseconds most{0};
    std::optional<qt::Clock::time_point> sounded;
    const qt::PlaybackControl control{
        .set_deadline = [](qt::Clock::time_point) {},
        .stopping = [&] { return sounded && qt::Clock::now() > *sounded + 1500ms; },
        .sound_started = [&] { sounded = qt::Clock::now(); },
        .decoded_ahead = [&](std::chrono::microseconds ahead) { most = std::max(most, ahead); },
    };
    const auto played = qt::play_sound(qt::SoundFile{file}, 1.0f, {}, control);
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error().full_text(), kOutputClosed);
    EXPECT_GT(most, 1s) << "the decoder never ran ahead";
    EXPECT_LE(most, 3100ms) << "decoded sound waited ahead of the output beyond the bound";
}

// A Sun/NeXT .au sound: FFmpeg would play it, but it is none of the three kinds of file the
// program takes (whatever its name says).
void write_au(const std::filesystem::path& path, double frequency, int ms) {
    const auto samples = test::sine(8000, 1, frequency, 0.5, ms);
    std::string bytes = ".snd";
    const auto put32 = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char((value >> shift) & 0xff));
    };
    put32(24);                                 // where the samples start
    put32(std::uint32_t(samples.size() * 2));  // their size
    put32(3);                                  // 16-bit linear PCM, big-endian
    put32(8000);
    put32(1);
    for (const std::int16_t sample : samples) {
        bytes.push_back(char(std::uint16_t(sample) >> 8));
        bytes.push_back(char(std::uint16_t(sample) & 0xff));
    }
    test::write_text(path, bytes);
}

TEST_F(QtAudio, UnreadableFilesFailWithTheReason) {
    test::write_text(dir / "text.mp3", "this is not a sound\n");
    test::write_wav(dir / "empty.wav", {.tones = {}});
    std::filesystem::create_directories(dir / "folder.wav");
    write_au(dir / "sun.wav", 440.0, 500);
    struct Case {
        std::filesystem::path file;
        std::string error;
    };
    const Case cases[] = {
        {dir / "text.mp3", "无法识别声音格式"},
        {dir / "sun.wav", "无法识别声音格式"},
        {dir / "empty.wav", "文件中没有声音"},
        {dir / "missing.wav", "无法打开声音文件: " + (dir / "missing.wav").string()},
        {dir / "folder.wav", "无法打开声音文件: " + (dir / "folder.wav").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        for (bool probe : {false, true}) {
            const auto result = probe ? output.probe_file(c.file) : output.play_file(c.file, 1.0f);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().full_text(), c.error);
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

// A file whose tags run on without end (here a WAV behind 32 MB of empty ID3v2 tags, a
// size that import takes) is refused at once, as no sound file, and the decoders given up
// on stop: none is left running.
TEST_F(QtAudio, AFileOfEndlessTagsIsRefusedAtOnceAndNoDecoderIsLeftRunning) {
    const auto file = dir / "tags.wav";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string tag("ID3\x03\x00\x00\x00\x00\x00\x00", 10);
        std::string block;
        for (int i = 0; i < 100'000; ++i) block += tag;
        for (int i = 0; i < 32; ++i) out.write(block.data(), std::streamsize(block.size()));
    }
    test::write_tone_wav(dir / "tone.wav", 440.0, 200);
    std::ofstream(file, std::ios::binary | std::ios::app) << test::read_text(dir / "tone.wav");
    ASSERT_LT(std::filesystem::file_size(file), 33'554'432u);
    for (bool probe : {true, false}) {
        SCOPED_TRACE(probe ? "probe" : "play");
        const auto began = qt::Clock::now();
        const auto result = probe ? output.probe_file(file) : output.play_file(file, 1.0f);
        const auto took = qt::Clock::now() - began;
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().full_text(), "无法识别声音格式");
        EXPECT_LT(took, 5s);
    }
    // The playback has joined its decoders before it returned.
    EXPECT_EQ(threads_named("tavrik-decode"), 0);
}

// An alarm needs no short latency: its stream holds about two seconds, so that a busy
// machine may hold the feeding thread that long without a gap. It still stops at once:
// a sound stopped (here by the output's shut-down) is not played out of the buffer.
TEST_F(QtAudio, TheStreamHoldsAboutTwoSecondsYetStopsAtOnce) {
    std::chrono::microseconds buffer{0};
    std::optional<qt::Clock::time_point> sounded;
    std::atomic<bool> stop{false};
    const qt::PlaybackControl control{
        .set_deadline = [](qt::Clock::time_point) {},
        .stopping = [&] { return stop.load(); },
        .sound_started = [&] { sounded = qt::Clock::now(); },
        .stream_opened = [&](std::chrono::microseconds granted) { buffer = granted; },
    };
    const Pcm long_tone = tone(800.0, 20000);
    auto playing = std::async(std::launch::async, [&] { return qt::play_sound(&long_tone, 1.0f, {}, control); });
    ASSERT_TRUE(heard(heard_tone(800.0))) << "the tone was not heard in 20 s";
    EXPECT_GE(buffer, 1500ms);
    EXPECT_LE(buffer, 2500ms);
    std::this_thread::sleep_for(1s);
    const std::size_t stopped_at = monitor().size();
    stop = true;
    const auto result = playing.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), kOutputClosed);
    // The tone is heard for a moment past the stop (the recording's own latency), not for
    // the two seconds the stream held.
    ASSERT_TRUE(monitor().wait_for(
        [](const auto& samples) {
            return samples.size() > std::size_t(kRate) &&
                   test::tone_level(std::span(samples.data() + samples.size() - kRate / 10, kRate / 10), kRate, 800.0) <
                       0.01;
        },
        20s, stopped_at))
        << "the tone did not stop";
    const auto after = trace_tone(monitor().samples(stopped_at), kRate, 800.0, kHeard, 10).loud;
    EXPECT_LT(after.size() * 10, 700u) << "the tone went on for " << after.size() * 10 << " ms after the stop";
}

// A stream that runs dry (its feeding thread held longer than the stream's buffer, as a
// busy machine does) pauses and goes on where it stopped, each time: the whole sound plays,
// in order, and the playback succeeds.
TEST_F(QtAudio, AStreamThatRunsDryGoesOnAfterEachUnderrun) {
    int held = 0;
    const qt::PlaybackControl control{
        .set_deadline = [](qt::Clock::time_point) {},
        .stopping = [] { return false; },
        .before_feed =
            [&](std::chrono::microseconds played) {
                if ((held == 0 && played > 800ms) || (held == 1 && played > 2200ms)) {
                    ++held;
                    std::this_thread::sleep_for(2600ms);
                }
            },
    };
    const auto file = sound_file("steps.wav", kSteps);
    const auto played = qt::play_sound(qt::SoundFile{file}, 1.0f, {}, control);
    ASSERT_TRUE(played) << played.error().full_text();
    EXPECT_EQ(held, 2);
    if (!heard([&](const auto& samples) { return bool(played_in_order(samples, kSteps)); })) {
        EXPECT_TRUE(played_in_order(recorded(), kSteps));
    }
}

// A sink that stops taking sound part way through a sound: the stream is started again,
// and when that does not help the playback fails at its stall limit instead of hanging;
// later sounds play once the sink takes sound again.
TEST_F(QtAudio, ASinkThatStopsMidPlayFailsAtTheLimitInsteadOfHanging) {
    auto playing = std::async(std::launch::async, [&] {
        return output.play_pcm(tone(650.0, 20000), 1.0f, {.load = 20s, .stall = 1000ms});
    });
    ASSERT_TRUE(heard(heard_tone(650.0))) << "the tone was not heard in 20 s";
    ASSERT_TRUE(server().stall_sink(true));
    const auto stalled_at = qt::Clock::now();
    const bool ended = playing.wait_for(15s) == std::future_status::ready;
    const auto ended_after = qt::Clock::now() - stalled_at;
    ASSERT_TRUE(server().stall_sink(false));
    ASSERT_TRUE(ended) << "the playback did not end in 15 s";
    const auto result = playing.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), kPlayTimedOut);
    // Restarted after a second without progress, then given a second more.
    EXPECT_GE(ended_after, 1500ms);

    mark();
    const auto again = output.play_pcm(tone(700.0, 200), 1.0f);
    ASSERT_TRUE(again) << again.error().full_text();
    EXPECT_TRUE(heard(heard_tone(700.0))) << "the tone after the stall was not heard in 20 s";
}

// PulseAudio only: on PipeWire a suspended sink still takes a new stream, and a stopped
// PipeWire daemon makes pipewire-pulse fail a new stream after a time-out, which Qt 6.4
// waits for without end (its sink loops until the stream is ready): a stream can never be
// opened on a sink that takes nothing there. The test above covers PipeWire's sink that
// stops part way.
TEST_F(QtAudio, ASuspendedSinkFailsAtTheLimitInsteadOfHanging) {
    if (server().kind() != test::SoundServerKind::pulseaudio) GTEST_SKIP() << "PulseAudio only (see above)";
    ASSERT_TRUE(server().stall_sink(true));
    // Loading the chime must succeed for the playback to meet its limit: only the playing
    // gets a short one.
    const PlaybackLimits limits{.load = 20s, .stall = 300ms};
    const auto chime = output.play_resource(kWarningChimeResource, 1.0f, limits);
    const auto pcm = output.play_pcm(tone(700.0, 200), 1.0f, limits);
    ASSERT_TRUE(server().stall_sink(false));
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

// The sound server going away fails the sound that plays and every sound asked for while
// it is away, at once. The server stays away for five seconds, longer than Qt waits before
// it tries to reconnect (a try that finds no server used to end its tries for good); once
// it is back, the output comes back by itself (a few seconds later) and plays again. Every
// try that fails does so at once.
TEST_F(QtAudio, TheOutputComesBackAfterTheSoundServerRestarts) {
    auto playing = std::async(std::launch::async, [&] { return output.play_pcm(tone(800.0, 20000), 1.0f); });
    ASSERT_TRUE(heard(heard_tone(800.0))) << "the long tone was not heard in 20 s";
    server().kill();
    ASSERT_EQ(playing.wait_for(10s), std::future_status::ready) << "the playback went on after the server died";
    const auto cut = playing.get();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().full_text(), "音频输出出错");
    // While it is away the output does not ask Qt for a device at all.
    const auto away = output.play_pcm(tone(700.0, 200), 1.0f);
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().full_text(), kNoOutputDevice);
    std::this_thread::sleep_for(5s);

    // The first sound asked for once the server is back plays: it waits, within its load
    // limit, for Qt's new connection.
    ASSERT_TRUE(PulseServerEnvironment::restart());
    mark();
    const auto back_at = qt::Clock::now();
    const auto again = output.play_pcm(tone(700.0, 200), 1.0f);
    ASSERT_TRUE(again) << again.error().full_text();
    EXPECT_LT(qt::Clock::now() - back_at, 8s);
    EXPECT_TRUE(heard(heard_tone(700.0))) << "the tone after the restart was not heard in 20 s";
}

// The decoder opens the file without waiting: a FIFO put in a sound's place (after the
// playback looked at the path) is refused at once instead of waiting for a writer.
TEST(SoundDecoder, AFifoInTheSoundsPlaceIsRefusedAtOnce) {
    test::TempDir dir;
    const auto fifo = dir / "alarm.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto buffer = std::make_shared<qt::PcmBuffer>(1 << 20);
    const qt::DecodeJob job{.input = {.name = fifo.string(), .file = fifo, .bytes = nullptr},
                            .buffer = buffer,
                            .turn = buffer->next_turn()};
    auto decoding = std::async(std::launch::async, [&] { qt::decode_sound(job); });
    ASSERT_EQ(decoding.wait_for(20s), std::future_status::ready) << "the decoder waits on the FIFO";
    const auto status = buffer->status();
    ASSERT_TRUE(status.error);
    EXPECT_EQ(status.error->full_text(), "无法打开声音文件: " + fifo.string());
}

}  // namespace
}  // namespace tavrik::platform

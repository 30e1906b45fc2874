/*
 * Tests speech with the real eSpeak synthesis and a recorder in place of the audio output.
 * speak_text renders a text to PCM and hands it to play_pcm, where the tests read the samples, the
 * volume and the limits; render is called directly when a rendering is needed for comparison. Two
 * renderings of one text are not identical, so voices are told apart by length. Behaviour at
 * program exit needs a separate process, and the last test checks the fake speech that can hold
 * its callers.
 */
#include "platform/x11/espeak_speech.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>

#include "core/process.h"
#include "platform/fake/fake_speech.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace tavrik::platform {
namespace {

// Renderings of one text by one voice vary by a few samples; other voices or mixed-up
// renderings differ far more.
bool about_as_long(const Pcm& a, const Pcm& b) {
    // Lengths may differ by just under 3 percent: 44100 against 43000 samples gives 1.026 and
    // passes, 44100 against 42000 gives 1.05 and doesn't. An empty rendering on either side never
    // passes.
    const double ratio = static_cast<double>(a.samples.size()) / static_cast<double>(b.samples.size());
    return ratio > 0.97 && ratio < 1.03;
}

// An audio output that keeps what it is asked to play.
class RecordingAudio final : public AudioOutput {
public:
    // Holds its own copy of the samples, since play_pcm gets them by reference.
    struct Played {
        Pcm pcm;
        float volume;
        PlaybackLimits limits;
    };
    // What play_pcm answers; success unless a test sets it before speaking.
    Result<> result;

    // Speech has to arrive through play_pcm. These other ways fail, so using one would show up as
    // an error.
    Result<> play_file(const std::filesystem::path&, float, const PlaybackLimits&) override { return fail("unused"); }
    Result<> play_resource(const std::string&, float, const PlaybackLimits&) override { return fail("unused"); }
    Result<> probe_file(const std::filesystem::path&, const PlaybackLimits&) override { return fail("unused"); }
    void shut_down() override {}
    Result<> play_pcm(const Pcm& pcm, float volume, const PlaybackLimits& limits) override {
        // Several speakers may call at once. The request is recorded before the answer is given,
        // so a play that fails is still counted.
        std::lock_guard lock(mutex);
        played.push_back({pcm, volume, limits});
        return result;
    }

    // Guards the recording only. Tests read played without it, after speak_text has returned or
    // the threads are joined.
    std::mutex mutex;
    std::vector<Played> played;
};

TEST(EspeakSpeech, RendersMandarinAndPlaysItAtTheVolumeFailingAfterFiveSecondsWithoutProgress) {
    auto audio = std::make_shared<RecordingAudio>();
    auto speech = create_speech(audio);
    ASSERT_TRUE(speech->speak_text("预警，3 跳外，Jita 发现敌人", 100, true));
    ASSERT_EQ(audio->played.size(), 1u);
    const auto& played = audio->played[0];
    EXPECT_EQ(played.volume, 1.0f);
    EXPECT_EQ(played.limits.stall, std::chrono::milliseconds(5000));
    EXPECT_EQ(played.pcm.channels, 1);
    EXPECT_EQ(played.pcm.sample_rate, 22050);
    // About two seconds of speech, not silence.
    EXPECT_GT(played.pcm.samples.size(), 22050u);
    // There is one channel, so samples divided by 22050 give seconds: the bounds are 1 and 10
    // seconds.
    EXPECT_LT(played.pcm.samples.size(), 22050u * 10);
    EXPECT_TRUE(std::any_of(played.pcm.samples.begin(), played.pcm.samples.end(),
                            [](std::int16_t s) { return std::abs(s) > 1000; }));

    // This adds to the vector and may move its elements, so the reference played must not be used
    // from here on.
    ASSERT_TRUE(speech->speak_text("Jita", 0, false));  // spoken, silently
    EXPECT_EQ(audio->played.back().volume, 0.0f);
}

TEST(EspeakSpeech, EmptyTextTooLoudAndAudioFailures) {
    auto audio = std::make_shared<RecordingAudio>();
    auto speech = create_speech(audio);
    // Empty text counts as spoken: success, with nothing sent to the audio output.
    EXPECT_TRUE(speech->speak_text("", 100, true));
    EXPECT_TRUE(audio->played.empty());
    // The volume is a percentage from 0 to 100. 101 is refused before anything is played.
    EXPECT_FALSE(speech->speak_text("Jita", 101, false));
    EXPECT_TRUE(audio->played.empty());
    audio->result = fail("没有可用的音频输出设备");
    auto failed = speech->speak_text("Jita", 50, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "没有可用的音频输出设备");
}

TEST(EspeakSpeech, ChineseVoiceOnlyWhenAskedOrByTheLocale) {
    const std::string text = "预警 本地 发现敌人";
    const auto chinese = x11::EspeakSpeech::render(text, true);
    ASSERT_TRUE(chinese);
    {
        // LC_ALL and LC_MESSAGES take precedence over LANG, so both must be unset for LANG to
        // decide. The old values return at the end of the block.
        test::ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt), lang("LANG", "C.UTF-8");
        EXPECT_EQ(x11::EspeakSpeech::default_voice_language(), "en");
        const auto english = x11::EspeakSpeech::render(text, false);
        ASSERT_TRUE(english);
        EXPECT_FALSE(about_as_long(*english, *chinese));
    }
    {
        test::ScopedEnv all("LC_ALL", "zh_CN.UTF-8");
        EXPECT_EQ(x11::EspeakSpeech::default_voice_language(), "zh-cn");
        // The flag is false, so the Chinese voice can only come from the locale.
        const auto local = x11::EspeakSpeech::render(text, false);
        ASSERT_TRUE(local);
        EXPECT_TRUE(about_as_long(*local, *chinese));
    }
}

TEST(EspeakSpeech, SeveralThreadsSpeakAtOnce) {
    auto audio = std::make_shared<RecordingAudio>();
    auto speech = create_speech(audio);
    // Made before the threads start, as an undisturbed measure of length.
    const auto alone = x11::EspeakSpeech::render("预警，Jita 发现敌人", true);
    ASSERT_TRUE(alone);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i)
                failures += !speech->speak_text(t % 2 ? "预警，Jita 发现敌人" : "Jita clear", 100, t % 2 == 1);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    // 4 threads with 3 texts each. Threads 1 and 3 speak Chinese, which gives the 6 expected
    // below.
    ASSERT_EQ(audio->played.size(), 12u);
    // Each rendering whole and unmixed: the Chinese ones as long as the one made alone.
    int same = 0;
    for (const auto& played : audio->played) same += about_as_long(played.pcm, *alone);
    EXPECT_EQ(same, 6);
}

TEST(EspeakSpeech, SpeakingStillWorksAfterTheProgramsStaticsAreGone) {
    // An alarm thread may still be speaking when main() returns: the lock and the state
    // of the library's set-up must outlive every speaker, whether it succeeded or not.
    test::TempDir empty;
    // The first run uses the installed voice data. The second points to an empty folder, so that
    // setting up the library fails.
    for (const std::optional<std::string>& data :
         {std::optional<std::string>(), std::optional(empty.path().string())}) {
        SCOPED_TRACE(data ? "no voice data" : "the system's voice data");
        process::Command command{TAVRIK_SPEECH_EXIT_TOOL, {"hello"}, {}, {}};
        if (data) command.env.push_back({"ESPEAK_DATA_PATH", *data});
        process::RunOptions options;
        // Turns a hang at exit into a failed test.
        options.time_limit = std::chrono::seconds(60);
        auto run = process::run(command, options);
        ASSERT_TRUE(run) << run.error().full_text();
        EXPECT_TRUE(run->status.success()) << run->status.text() << "\n" << run->out << run->err;
        const auto lines = run->out.find('\n');
        ASSERT_NE(lines, std::string::npos) << run->out;
        const std::string before = run->out.substr(0, lines);
        if (data) {
            EXPECT_TRUE(before.starts_with("before: error: ")) << before;
        } else {
            EXPECT_EQ(before, "before: ok");
        }
        // substr(6) removes the word "before": "before: ok" leaves ": ok", so the rest must be
        // "after: ok" and a newline. Rendering at exit must give the same result as before, down
        // to the error text.
        EXPECT_EQ(run->out.substr(lines + 1), "after" + before.substr(6) + "\n") << run->out;
    }
}

TEST(FakeSpeech, RecordsAnswersAndHolds) {
    fake::FakeSpeech speech;
    speech.set_result(fail("busy"));
    // Must come before the thread starts, or the call could pass without being held.
    speech.hold();
    std::thread caller([&] { EXPECT_FALSE(speech.speak_text("a", 100, true)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (speech.waiting() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // An EXPECT and not an ASSERT: leaving the test here would destroy a thread that is not
    // joined, which ends the whole program.
    EXPECT_EQ(speech.waiting(), 1) << "the caller was not held by the fake speech in 20 s";
    // The call is recorded while its caller is still held.
    EXPECT_EQ(speech.calls(), (std::vector<fake::FakeSpeech::Call>{{"a", 100, true}}));
    speech.release();
    caller.join();
    EXPECT_EQ(speech.waiting(), 0);
}

}  // namespace
}  // namespace tavrik::platform

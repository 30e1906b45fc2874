/*
 * Checks the path from a spoken warning to its fallback: speech is tried first, a chime takes its
 * place when speech fails, and only a failed chime makes the result an error. The first test calls
 * the speaking and chime functions directly with fakes; the second runs the same path as a toolbox
 * job, so the speaker, output and limits come from the toolbox's services. The audio fake's
 * request list shows whether the chime was asked for.
 */
#include "ui/intel/speech.h"

#include "fixture.h"
#include "platform/fake/fake_audio.h"

namespace tavrik::ui::toolbox::test {

namespace {

class FakeSpeaker final : public Speaker {
public:
    explicit FakeSpeaker(Result<> answer) : answer_(std::move(answer)) {}
    Result<> speak(const std::string& text, int volume, bool chinese) override {
        spoken.push_back(text);
        last_volume = volume;
        last_chinese = chinese;
        return answer_;
    }
    std::vector<std::string> spoken;
    // Starts at a volume no test expects, so a speaker that was never called cannot pass the check
    // for 100.
    int last_volume = -1;
    bool last_chinese = false;

private:
    Result<> answer_;
};

}  // namespace

TEST(IntelSpeech, FailedSpeechPlaysTheChimeWhoseFailureIsTheJobsError) {
    platform::PlaybackLimits limits;
    limits.load = 150ms;
    limits.stall = 100ms;
    const struct {
        std::optional<Result<>> speech;  // none: no speaker at all
        std::optional<Result<>> chime;   // none: the chime is not asked for
        std::string result;              // empty: success
    } cases[] = {
        {Result<>{}, std::nullopt, ""},
        {fail("SAPI voice missing"), Result<>{}, ""},
        {std::nullopt, Result<>{}, ""},
        {fail("SAPI voice missing"), fail(platform::kNoOutputDevice), "无法播放预警提示音: 没有可用的音频输出设备"},
        {fail("x"), fail(Error(platform::kPlayTimedOut)), "无法播放预警提示音: 播放声音超时"},
    };
    for (const auto& c : cases) {
        platform::fake::FakeAudioOutput audio;
        if (c.chime) audio.script({.result = *c.chime});
        std::unique_ptr<FakeSpeaker> speaker;
        if (c.speech) speaker = std::make_unique<FakeSpeaker>(*c.speech);
        log::ScopedCapture log;
        // With no speaker in the case, get() passes null, which takes the chime path just as a
        // failed speech does.
        auto result = speak_intel_alert(speaker.get(), &audio, "预警，3 跳外，Jita 发现敌人", limits);
        EXPECT_EQ(result ? std::string() : result.error().full_text(), c.result);
        if (speaker) {
            EXPECT_EQ(speaker->spoken, std::vector<std::string>{"预警，3 跳外，Jita 发现敌人"});
            EXPECT_EQ(speaker->last_volume, 100);
            EXPECT_TRUE(speaker->last_chinese);
        }
        const auto requests = audio.requests();
        // Speech that succeeded leaves no request and no warning. The continue is needed because
        // the checks below read requests[0].
        if (!c.chime) {
            EXPECT_TRUE(requests.empty());
            EXPECT_FALSE(log.contains(log::Level::Warn, "could not play channel warning speech"));
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].kind, platform::fake::AudioRequest::Kind::Resource);
        EXPECT_EQ(requests[0].source, ":/sounds/chime.wav");
        EXPECT_EQ(requests[0].volume, 1.0f);
        EXPECT_EQ(requests[0].limits.load, 150ms);  // bounded by the given limits
        EXPECT_EQ(requests[0].limits.stall, 100ms);
        EXPECT_TRUE(log.contains(log::Level::Warn, "could not play channel warning speech"));
    }
    // message() is only the outer text, while full_text() in the table also carries the cause
    // after a colon.
    EXPECT_EQ(play_fallback_alert_sound(nullptr, limits).error().message(), "无法播放预警提示音");
}

TEST_F(ToolboxTest, TheSpeechJobUsesTheToolboxsSpeakerOutputAndLimitsAndReportsTheFallbacksFailure) {
    auto audio = std::make_shared<platform::fake::FakeAudioOutput>();
    audio->set_default({.result = fail(platform::kNoOutputDevice)});
    auto s = services();
    s.audio = audio;
    s.speaker = std::make_shared<FakeSpeaker>(fail("no voice"));
    s.fallback_sound_limits.stall = 50ms;
    Toolbox& t = make(std::move(s));
    std::optional<Result<>> finished;
    // The optional tells a job that never completed from one that completed with an error.
    run_toolbox_job(t, intel_speech_job(t, "预警，Jita 发现敌人"), [&](Toolbox&, Result<> r) { finished = r; });
    settle();
    ASSERT_TRUE(finished.has_value());
    ASSERT_FALSE(*finished);
    EXPECT_EQ(finished->error().full_text(), "无法播放预警提示音: 没有可用的音频输出设备");
    ASSERT_EQ(audio->requests().size(), 1u);
    EXPECT_EQ(audio->requests()[0].limits.stall, 50ms);
}

}  // namespace tavrik::ui::toolbox::test

/*
 * Checks importing and playing alarm sounds against a sound server whose monitor records what
 * reaches the sink. The fixture notes a position in that recording before each test, so a test
 * searches only its own stretch for a tone of known frequency. The import tests look at the copies
 * on disk and at the error texts, and the playback tests at the results and the recording. The
 * process tests run a separate alarm program, because a missing sound device and quitting in
 * mid-alarm concern a whole process.
 */
#include "pulse/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "loopback_server.h"
#include "platform/qt/qt_audio_output.h"
#include "pulse/pulse_server.h"
#include "support/temp_dir.h"
#include "tools/local_warning/notifications.h"

namespace tavrik::tools::local_warning {
namespace {

using namespace std::chrono_literals;
using test::PulseServerEnvironment;

// Registered while globals are initialised, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here frees it.
const auto* const kPulse = ::testing::AddGlobalTestEnvironment(new PulseServerEnvironment());
constexpr int kRate = 44100;

// The output and the folder are new for each test, while the server and its recording are shared
// by the whole process.
class AlarmSound : public ::testing::Test {
protected:
    // Moves the start position past what earlier tests played, so their tones cannot satisfy this
    // test.
    void SetUp() override { from_ = PulseServerEnvironment::monitor().settle(kRate / 10); }
    std::vector<std::int16_t> recorded() { return PulseServerEnvironment::monitor().samples(from_); }
    // Waits up to 20 s for the tone to reach a peak of 0.05 in the recording after from_. False
    // means the time ran out.
    bool heard(double frequency) {
        return PulseServerEnvironment::monitor().wait_for(
            [=](const auto& s) { return test::trace_tone(s, kRate, frequency, 0.05).peak >= 0.05; }, 20s, from_);
    }

    // Members are destroyed in reverse order, so the output goes away before the folder with the
    // files it plays.
    test::TempDir dir;
    platform::qt::QtAudioOutput output{{.grace = 20s}};  // the owner thread can be seconds behind under load
    // A sample index into the shared recording, not a time.
    std::size_t from_ = 0;
};

TEST_F(AlarmSound, ImportsEachChoiceAsANewCopy) {
    const auto source = dir / "Siren.WAV";
    test::write_tone_wav(source, 880.0, 200);
    auto first = import_alarm_sound(output, dir / "data", source.string());
    auto second = import_alarm_sound(output, dir / "data", source.string());
    ASSERT_TRUE(first) << first.error().full_text();
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    const std::string name = std::filesystem::path(*first).filename().string();
    // The source is Siren.WAV: the stem keeps its case, the extension becomes lower case.
    EXPECT_TRUE(name.starts_with("Siren-")) << name;
    EXPECT_TRUE(name.ends_with(".wav")) << name;
    // "Siren-" takes 6 characters and ".wav" 4, so a name of 46 leaves 36 for the part that
    // differs between copies.
    EXPECT_EQ(name.size(), std::string("Siren-").size() + 36 + 4);
    EXPECT_EQ(std::filesystem::path(*first).parent_path(), dir / "data" / "alarm-sounds");
    EXPECT_EQ(test::read_text(*first), test::read_text(source));
    // Exactly two entries also means that no partial file stays beside the copies.
    EXPECT_EQ(test::entries(dir / "data" / "alarm-sounds").size(), 2u);
}

TEST_F(AlarmSound, RefusesBadChoicesWithoutCopying) {
    test::write_text(dir / "empty.wav", "");
    test::write_tone_wav(dir / "large.wav", 440.0, 100, kMaxSoundBytes);
    // One byte more than the limit. The temporary stream closes at the end of the statement, so
    // the byte is on disk when the size is checked below.
    std::ofstream(dir / "large.wav", std::ios::app | std::ios::binary).put('\0');
    // Exactly at the limit, which must still be accepted.
    test::write_tone_wav(dir / "limit.wav", 440.0, 100, kMaxSoundBytes);
    test::write_text(dir / "text.mp3", "this is not a sound\n");
    // A folder with a sound's extension passes the name check and is refused with the same text as
    // an empty file.
    std::filesystem::create_directories(dir / "folder.mp3");
    test::write_text(dir / "alarm.mp3.txt", "x");
    ASSERT_EQ(std::filesystem::file_size(dir / "large.wav"), kMaxSoundBytes + 1);
    struct Case {
        std::string file;
        std::string error;  // a prefix of the error
    };
    // Neither ".mp3" nor "alarm.mp 3" exists on disk, yet the error is about the kind and not
    // about reading: the name is judged before the file. In "alarm.mp3.txt" the last extension
    // counts.
    const Case cases[] = {
        {"empty.wav", "声音文件不能为空，且不能超过 32 MiB"},  {"large.wav", "声音文件不能为空，且不能超过 32 MiB"},
        {"folder.mp3", "声音文件不能为空，且不能超过 32 MiB"}, {"text.mp3", "无法播放声音："},
        {"alarm.mp3.txt", "请选择 MP3、WAV 或 WMA 声音文件"},  {".mp3", "请选择 MP3、WAV 或 WMA 声音文件"},
        {"alarm.mp 3", "请选择 MP3、WAV 或 WMA 声音文件"},     {"missing.wav", "无法读取声音文件"},
    };
    for (const Case& c : cases) {
        auto imported = import_alarm_sound(output, dir / "data", (dir / c.file).string());
        ASSERT_FALSE(imported) << c.file;
        EXPECT_TRUE(imported.error().message().starts_with(c.error)) << c.file << ": " << imported.error().message();
    }
    // Must come before the accepted import below, which creates this folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "alarm-sounds"));
    auto limit = import_alarm_sound(output, dir / "data", (dir / "limit.wav").string());
    EXPECT_TRUE(limit) << limit.error().full_text();
}

// A playlist (HLS) or a manifest (DASH) names other files, here on a local web server: under
// a sound's name it is refused at import with the reason, is not played either, and no
// request reaches the server.
TEST_F(AlarmSound, APlaylistOrManifestUnderASoundsNameIsRefusedAndFetchesNothing) {
    test::LoopbackServer::Options options;
    options.tls = false;
    // The prefix route answers any path, so a player that follows an address would get a reply and
    // leave a request in the list checked at the end.
    options.routes = {{{"path", "/"}, {"prefix", true}, {"body", "ID3"}}};
    auto server = test::LoopbackServer::start(options);
    ASSERT_TRUE(server) << server.error().full_text();
    const std::string segment = (*server)->url("/segment.mp3");
    const std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n" +
                                 ("#EXTINF:1.0,\n" + segment + "\n") + ("#EXTINF:1.0,\n" + segment + "\n") +
                                 "#EXT-X-ENDLIST\n";
    // Two seconds in segments of one second: a player would ask for audio-init.mp4, then
    // audio-1.m4s and audio-2.m4s.
    const std::string manifest =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT2S\" "
        "minBufferTime=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-live:2011\"><Period><AdaptationSet "
        "mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"128000\" codecs=\"mp4a.40.2\" "
        "audioSamplingRate=\"44100\"><SegmentTemplate media=\"" +
        (*server)->url("/audio-$Number$.m4s") + "\" initialization=\"" + (*server)->url("/audio-init.mp4") +
        "\" duration=\"1\" startNumber=\"1\"/>"
        "</Representation></AdaptationSet></Period></MPD>\n";
    // These extensions are accepted kinds, so the refusal has to come from the content.
    const std::pair<std::string, std::string> files[] = {
        {"playlist.mp3", playlist}, {"playlist.wma", playlist}, {"manifest.wav", manifest}};
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        test::write_text(dir / name, text);
        const auto imported = import_alarm_sound(output, dir / "data", (dir / name).string());
        ASSERT_FALSE(imported);
        // The whole text is compared, so a failure for another reason, such as a failed fetch,
        // does not pass.
        EXPECT_EQ(imported.error().message(), "无法播放声音：无法识别声音格式");
        const auto played = play_alarm_sound(output, (dir / name).string(), 100);
        ASSERT_FALSE(played);
        EXPECT_EQ(played.error().message(), "无法播放声音：无法识别声音格式");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "alarm-sounds"));
    // The streamed message is evaluated only when the check fails, so the first request is not
    // read from an empty list.
    EXPECT_TRUE((*server)->requests().empty()) << "a request reached the server: " << (*server)->requests()[0].target;
}

TEST_F(AlarmSound, PlaysWholeAndTwoAlarmsNeverOverlap) {
    test::write_tone_wav(dir / "low.wav", 600.0, 300);
    test::write_tone_wav(dir / "high.wav", 1500.0, 300);
    // The async policy gives each alarm its own thread. A deferred call would run inside get(),
    // one after the other, and show nothing about overlap.
    auto low =
        std::async(std::launch::async, [&] { return play_alarm_sound(output, (dir / "low.wav").string(), 100); });
    auto high =
        std::async(std::launch::async, [&] { return play_alarm_sound(output, (dir / "high.wav").string(), 70); });
    ASSERT_TRUE(low.get());
    ASSERT_TRUE(high.get());
    ASSERT_TRUE(heard(600.0)) << "the low alarm was not heard in 20 s";
    ASSERT_TRUE(heard(1500.0)) << "the high alarm was not heard in 20 s";
    // One snapshot serves both traces, so their positions can be compared. Either alarm may come
    // first.
    const auto samples = recorded();
    const auto a = test::trace_tone(samples, kRate, 600.0, 0.05).loud;
    const auto b = test::trace_tone(samples, kRate, 1500.0, 0.05).loud;
    // A position that is loud in both traces would mean that both alarms sounded at once.
    for (std::size_t start : a) EXPECT_EQ(std::ranges::count(b, start), 0) << "both at sample " << start;
}

TEST_F(AlarmSound, SilentMissingAndStuckSounds) {
    EXPECT_TRUE(play_alarm_sound(output, (dir / "missing.wav").string(), 0));  // volume 0: nothing to do
    // Volume 0 excuses a missing file but not a wrong kind: the kind is checked first, then the
    // volume, then the file.
    EXPECT_EQ(play_alarm_sound(output, (dir / "missing.txt").string(), 0).error().message(), kWrongSoundKind);
    EXPECT_EQ(play_alarm_sound(output, (dir / "missing.wav").string(), 50).error().message(), kSoundMissing);
    test::write_tone_wav(dir / "quote\".wav", 500.0, 100);
    EXPECT_EQ(play_alarm_sound(output, (dir / "quote\".wav").string(), 50).error().message(), kSoundPathInvalid);
    // Kept for the end, since this test's output stays shut down. The bad path is still reported
    // as such, so the path is checked before the queue.
    output.shut_down();
    EXPECT_EQ(play_alarm_sound(output, (dir / "quote\".wav").string(), 100).error().message(), kSoundPathInvalid);
    test::write_tone_wav(dir / "tone.wav", 700.0, 200);
    EXPECT_EQ(play_alarm_sound(output, (dir / "tone.wav").string(), 100).error().message(), kSoundQueueUnavailable);
}

// PulseAudio only: on PipeWire no stream can be opened on a sink that takes nothing (see
// the audio tests' ASuspendedSinkFailsAtTheLimitInsteadOfHanging, and their test of a sink
// that stops part way, which runs on both).
TEST_F(AlarmSound, AStuckSinkFailsTheAlarmAtItsBound) {
    if (PulseServerEnvironment::server().kind() != test::SoundServerKind::pulseaudio) {
        GTEST_SKIP() << "PulseAudio only (see above)";
    }
    // A sink that takes no sound: the playback ends at its bound with the reason.
    test::write_tone_wav(dir / "tone.wav", 700.0, 200);
    ASSERT_TRUE(PulseServerEnvironment::server().stall_sink(true));
    auto stuck = play_alarm_sound(output, (dir / "tone.wav").string(), 100);
    // Released before the result is asserted: a failed ASSERT leaves the test at once and would
    // keep the shared sink stalled for later tests.
    ASSERT_TRUE(PulseServerEnvironment::server().stall_sink(false));
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().message(), std::string("无法播放声音：") + platform::kPlayTimedOut);
    // Later alarms play again.
    const auto again = play_alarm_sound(output, (dir / "tone.wav").string(), 100);
    ASSERT_TRUE(again) << again.error().full_text();
    EXPECT_TRUE(heard(700.0)) << "the alarm after the suspension was not heard in 20 s";
}

}  // namespace
}  // namespace tavrik::tools::local_warning

namespace tavrik::tools::local_warning {
namespace {

// Runs the alarm program as its own process with a limit of 60 s and the given extra environment.
Result<test::ProgramRun> alarm_tool(const std::vector<std::string>& args,
                                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> argv = {TAVRIK_ALARM_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_to_end(argv, 60s, env);
}

TEST(AlarmProcess, WithoutASoundDeviceAlarmsFailBeforePlayingAndImportsStillCheck) {
    test::TempDir dir;
    // Nothing creates this socket, so the program finds no server, even though one runs for the
    // other tests.
    const std::vector<std::pair<std::string, std::string>> nowhere = {
        {"PULSE_SERVER", "unix:" + (dir / "no-server").string()}};
    test::write_tone_wav(dir / "tone.wav", 500.0, 200);
    auto played = alarm_tool({"play", (dir / "tone.wav").string(), "70"}, nowhere);
    ASSERT_TRUE(played) << played.error().full_text();
    // The program ends with 0 even when the alarm fails, so the outcome has to be read from its
    // output.
    EXPECT_EQ(played->code, 0);
    EXPECT_EQ(played->output, "error: 无法播放声音：没有可用的音频输出设备\n");
    auto imported = alarm_tool({"import", (dir / "tone.wav").string(), (dir / "data").string()}, nowhere);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->code, 0);
    // Import needs no device. Only the start of the path is compared, since the rest of the copy's
    // name differs each time.
    EXPECT_TRUE(imported->output.starts_with("ok " + (dir / "data" / "alarm-sounds" / "tone-").string()))
        << imported->output;
}

TEST(AlarmProcess, QuittingWhileAnAlarmSpeaksExitsCleanly) {
    const std::string text = "本地 {system} 发现 {count} 名敌人，请注意，请注意，请注意，请注意，请注意，请注意";
    // Repeated because the moment of quitting relative to the speech can differ from run to run.
    for (int i = 0; i < 5; ++i) {
        auto run = alarm_tool({"speak-and-quit", text});
        ASSERT_TRUE(run) << run.error().full_text();
        EXPECT_EQ(run->code, 0);
    }
}

TEST(AlarmProcess, QuittingWhileAnAlarmPlaysExitsCleanly) {
    test::TempDir dir;
    // Far longer than the 100 to 300 used for other tones, so the alarm is still playing when the
    // program quits.
    test::write_tone_wav(dir / "long.wav", 500.0, 5000);
    for (int i = 0; i < 5; ++i) {
        auto run = alarm_tool({"raise-and-quit", (dir / "long.wav").string()});
        ASSERT_TRUE(run) << run.error().full_text();
        EXPECT_EQ(run->code, 0);
    }
}

}  // namespace
}  // namespace tavrik::tools::local_warning

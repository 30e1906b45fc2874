#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/audio.h"
#include "pulse/pulse_server.h"
#include "pulse/sound.h"
#include "support/temp_dir.h"

// The audio output in whole processes: start, play, quit, exit; a sound server that is
// missing, stops answering, comes late or comes back.
namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;
using test::run_to_end;

const auto* const kPulse = ::testing::AddGlobalTestEnvironment(new test::PulseServerEnvironment());

Result<test::ProgramRun> play(const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> argv = {TAVRIK_AUDIO_PLAY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_to_end(argv, 120s, env);
}

// Exiting right after a stream closed, or while the sound server tells the process
// about another program's stream, used to abort now and then: every one of 20 runs must
// play the chime and exit cleanly (the benchmark's "cycles" makes 100). The runs go five
// at a time (five programs on one server, each seeing the others' streams come and go).
// No more: the server keeps five connections waiting to be accepted (Linux lets one more
// wait), and when it falls behind on a loaded machine, a program beyond that is refused
// and has no sound output at all. On a loaded machine a chime may also take longer than
// the output's usual limits allow: this test is about the exit, and gives the chime limits
// it cannot reach (the limits have tests of their own). A failed run is reported with its
// number, how it ended and both its outputs.
TEST(AudioProcess, RunsOfStartPlayQuitAllExitCleanly) {
    constexpr int kRuns = 20;
    constexpr int kLanes = 5;
    std::vector<std::future<std::vector<std::string>>> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
        lanes.push_back(std::async(std::launch::async, [lane] {
            std::vector<std::string> failures;
            for (int i = 0; i < kRuns / kLanes; ++i) {
                const std::string which =
                    "run " + std::to_string(lane * (kRuns / kLanes) + i + 1) + " of " + std::to_string(kRuns) + ": ";
                const auto run = play({"--load", "100000", "--stall", "100000", "chime"});
                if (!run) {
                    failures.push_back(which + run.error().full_text());
                } else if (run->code != 0 || run->output != "ok\n") {
                    failures.push_back(which + "exit code " + std::to_string(run->code) + "; standard output: \"" +
                                       run->output + "\"; standard error: \"" + run->errors + "\"");
                }
            }
            return failures;
        }));
    }
    for (auto& lane : lanes) {
        for (const auto& failure : lane.get()) ADD_FAILURE() << failure;
    }
}

TEST(AudioProcess, WithoutASoundServerTheChimeFailsAtOnceButFilesCanBeChecked) {
    test::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> nowhere = {
        {"PULSE_SERVER", "unix:" + (dir / "no-server").string()}};
    // Limits far beyond the test's own: a failure here comes from the device check, and the
    // file check is never cut short by a loaded machine.
    const auto chime = play({"--load", "600000", "--stall", "600000", "chime"}, nowhere);
    ASSERT_TRUE(chime) << chime.error().full_text();
    EXPECT_EQ(chime->code, 1);
    EXPECT_EQ(chime->output, "error: 无法播放预警提示音: 没有可用的音频输出设备\n");
    const auto pcm = play({"pcm", "440", "200"}, nowhere);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->output, "error: 没有可用的音频输出设备\n");

    const auto file = dir / "chime.wav";
    ASSERT_TRUE(QFile::copy(kWarningChimeResource, QString::fromStdString(file.string())));
    const auto probe = play({"--load", "600000", "probe", file.string()}, nowhere);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->output, "ok\n");
}

// A sound server that stops answering (here: stopped by a signal) must not hold a
// caller for longer than its limit and the grace period. (Qt's own clean-up at exit
// then waits for libpulse to give up on the server, so the program is stopped here.)
TEST(AudioProcess, AServerThatStopsAnsweringFailsTheCallInsteadOfHangingIt) {
    auto server = test::PulseServer::start({.sink = "tavrik_stalled"});
    ASSERT_TRUE(server) << server.error().full_text();
    ASSERT_EQ(::kill((*server)->pid(), SIGSTOP), 0);
    auto program = test::ChildProcess::start({
        .argv = {TAVRIK_AUDIO_PLAY, "--load", "300", "--stall", "300", "pcm", "440", "200"},
        .env = {{"PULSE_SERVER", (*server)->address()}},
        .pipe_stdout = true,
    });
    ASSERT_TRUE(program) << program.error().full_text();
    const auto answer = program->read_line(30s);
    ::kill((*server)->pid(), SIGCONT);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::string("error: ") + kOutputNotResponding);
}

// A null sink that nobody records idles with a latency of two seconds (on PulseAudio): a
// stream that starts then waits up to that long before the server takes its first sound,
// and the server plays what it took that much later. A sound ends when the output has
// played it, whatever the latency: six short sounds in a row and one of eight seconds
// (longer than the stall limit), in one process, all play to their end, none given up as
// late. (The benchmark's "alarms" plays more and longer ones.)
TEST(AudioProcess, ASinkWithALongLatencyPlaysEverySoundToItsEnd) {
    auto server = test::PulseServer::start({.sink = "tavrik_idle"});
    ASSERT_TRUE(server) << server.error().full_text();
    test::TempDir dir;
    test::write_tone_wav(dir / "short.wav", 880.0, 100);
    test::write_wav(dir / "long.wav", {.rate = 8000, .tones = {440.0}, .tone_frames = 8000 * 8}, 8);
    std::vector<std::string> args = {"files"};
    for (int i = 0; i < 6; ++i) args.push_back((dir / "short.wav").string());
    args.push_back((dir / "long.wav").string());
    const auto run = play(args, {{"PULSE_SERVER", (*server)->address()}});
    ASSERT_TRUE(run) << run.error().full_text();
    std::vector<std::string> lines;
    std::istringstream output(run->output);
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u) << run->output << run->errors;
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(lines[i], "ok") << "sound " << i + 1 << "; " << run->errors;
    ASSERT_TRUE(lines[7].starts_with("took_ms ")) << lines[7];
    // Each call lasted at least as long as its sound.
    EXPECT_GE(std::stol(lines[7].substr(8)), 6 * 100 + 8'000) << lines[7];
}

// A program that plays one sound after another, read from its standard input (the
// player's "serve"), on a server of its own that is not started yet.
class LateServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = test::PulseServer::start({.sink = "tavrik_late", .launch = false});
        ASSERT_TRUE(made) << made.error().full_text();
        server = std::move(*made);
        auto started = test::ChildProcess::start({
            .argv = {TAVRIK_AUDIO_PLAY, "serve"},
            .env = {{"PULSE_SERVER", server->address()}},
            .pipe_stdin = true,
            .pipe_stdout = true,
        });
        ASSERT_TRUE(started) << started.error().full_text();
        program.emplace(std::move(*started));
    }
    std::string ask(const std::string& request) {
        EXPECT_TRUE(program->write_line(request));
        return program->read_line(60s).value_or("(no answer in 60 s)");
    }
    // Plays a tone of three seconds right after the server answers; it is to sound (the
    // call succeeds and the tone is in the recording) within five seconds of the ask.
    void expect_the_first_sound_plays() {
        ASSERT_TRUE(program->write_line("pcm 700 3000"));
        const auto asked = std::chrono::steady_clock::now();
        auto recording = server->record();
        ASSERT_TRUE(recording) << recording.error().full_text();
        const auto answer = program->read_line(60s);
        const auto took = std::chrono::steady_clock::now() - asked;
        ASSERT_EQ(answer.value_or("(no answer in 60 s)"), "ok");
        EXPECT_LT(took, 8s) << "the 3-s tone took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
        EXPECT_TRUE((*recording)->wait_for(
            [](const auto& samples) { return test::trace_tone(samples, 44100, 700.0, 0.05).peak >= 0.05; }, 20s))
            << "the tone was not heard";
    }

    std::unique_ptr<test::PulseServer> server;
    std::optional<test::ChildProcess> program;
};

// Started before its sound server (an autostart that comes first): each sound fails at
// once while there is no server, Qt is not asked, and the first sound after the server
// has started plays.
TEST_F(LateServer, AProgramStartedBeforeTheServerPlaysOnceTheServerIsThere) {
    EXPECT_EQ(ask("pcm 440 200"), std::string("error: ") + kNoOutputDevice);
    EXPECT_EQ(ask("chime"), std::string("error: 无法播放预警提示音: ") + kNoOutputDevice);
    ASSERT_TRUE(server->restart());
    expect_the_first_sound_plays();
}

// The server goes away after the program asked for the output but before its first sound
// (Qt had connected), and comes back: the first sound after that plays.
TEST_F(LateServer, AProgramThatLostTheServerBeforeItsFirstSoundPlaysOnceItIsBack) {
    ASSERT_TRUE(server->restart());
    const auto missing = ask("file /nonexistent/alarm.wav");
    EXPECT_TRUE(missing.starts_with("error: 无法打开声音文件")) << missing;
    server->kill();
    const auto away = ask("pcm 440 200");
    EXPECT_TRUE(away.starts_with("error: ")) << away;
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(server->restart());
    expect_the_first_sound_plays();
}

}  // namespace
}  // namespace tavrik::platform

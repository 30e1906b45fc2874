#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <future>

#include "platform/audio.h"
#include "pulse/pulse_server.h"
#include "support/temp_dir.h"

// The audio output in whole processes: start, play, quit, exit.
namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;
using test::run_to_end;

Result<test::ProgramRun> play(const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> argv = {TAVRIK_AUDIO_PLAY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_to_end(argv, 120s, env);
}

// Exiting right after a stream closed, or while the sound server tells the process
// about another program's stream, used to abort now and then: every one of 100 runs
// must play the chime and exit cleanly. The runs go five at a time (five programs on one
// server, each seeing the others' streams come and go). No more: the server keeps five
// connections waiting to be accepted (Linux lets one more wait), and when it falls behind
// on a loaded machine, a program beyond that is refused and has no sound output at all.
// On a loaded machine a chime may also take longer than the output's usual limits allow:
// this test is about the exit, and gives the chime limits it cannot reach (the limits
// have tests of their own). A failed run is reported with its number, how it ended and
// both its outputs.
TEST(AudioProcess, HundredRunsOfStartPlayQuitAllExitCleanly) {
    constexpr int kRuns = 100;
    constexpr int kLanes = 5;
    std::vector<std::future<std::vector<std::string>>> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
        lanes.push_back(std::async(std::launch::async, [lane] {
            std::vector<std::string> failures;
            for (int i = 0; i < kRuns / kLanes; ++i) {
                const std::string which =
                    "run " + std::to_string(lane * (kRuns / kLanes) + i + 1) + " of " + std::to_string(kRuns) + ": ";
                const auto run = play({"--load", "100000", "--margin", "100000", "chime"});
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
    const auto chime = play({"--load", "600000", "--margin", "600000", "chime"}, nowhere);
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
        .argv = {TAVRIK_AUDIO_PLAY, "--load", "300", "--margin", "300", "pcm", "440", "200"},
        .env = {{"PULSE_SERVER", (*server)->address()}},
        .pipe_stdout = true,
    });
    ASSERT_TRUE(program) << program.error().full_text();
    const auto answer = program->read_line(30s);
    ::kill((*server)->pid(), SIGCONT);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::string("error: ") + kOutputNotResponding);
}

}  // namespace
}  // namespace tavrik::platform

/*
 * Runs the quit probe as a separate process against a local server, waits until its update check
 * is in flight, then asks it to quit and measures how long it takes to end.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include "loopback_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using tavrik::test::LoopbackServer;
using tavrik::test::TempDir;
using tavrik::test::wait_until;

// Quitting while an update check waits for a server that never answers: the transfer is
// given up and the process ends at once, not when the request's time limit runs out.
TEST(Quit, EndsAtOnceWhileAnUpdateCheckWaitsForAnAnswer) {
    // The manifest route accepts the request and leaves it hanging, so the check is still waiting
    // when the quit arrives.
    auto server = LoopbackServer::start(
        {.routes = {{{"path", "/tavrik-tools/latest.json"}, {"handler", "hang"}}}});
    ASSERT_TRUE(server) << server.error().full_text();
    TempDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TAVRIK_DATA_DIR", QString::fromStdString(data.path().string()));
    env.insert("NO_COLOR", "1");
    env.insert("TAVRIK_LOG", "tavrik=debug");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(TAVRIK_QUIT_PROBE, {QString::fromStdString((*server)->base_url() + "/"),
                                      QString::fromStdString((*server)->ca_file().string())});
    ASSERT_TRUE(program.waitForStarted(10000));

    std::string out;
    const bool asked = wait_until(
        [&] {
            out += program.readAllStandardOutput().toStdString();
            // The recorded request proves that the transfer has begun; quitting earlier would test
            // nothing. An early end of the program also stops the wait, and the state check below
            // tells the two apart.
            return !(*server)->requests().empty() || program.state() == QProcess::NotRunning;
        },
        30000);
    ASSERT_TRUE(asked && program.state() == QProcess::Running)
        << "awaited the manifest request of the running program; output so far:\n"
        << out;

    // Started before the write, so the time includes delivery of the command.
    QElapsedTimer since_quit;
    since_quit.start();
    program.write("quit\n");
    const bool ended = program.waitForFinished(10000);
    out += program.readAllStandardOutput().toStdString();
    // Killed before the assertion, which would otherwise leave the test with the process still
    // running.
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(ended) << "awaited the end of the program within 10 s of quitting; it still ran. Output:\n" << out;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_LT(since_quit.elapsed(), 10000);
}

}  // namespace

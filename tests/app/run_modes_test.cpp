/*
 * Starts the real program with different first arguments and checks which mode each one selects,
 * by exit code, output and files left behind. Every run gets a temporary data folder through
 * program_env(). Modes that end by themselves go through run(); normal starts, which keep running,
 * go through normal_start_logs(), which kills them. Some tests hold the installation lock in this
 * process to stand in for a running installation.
 */
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "core/files.h"
#include "support/temp_dir.h"

namespace {

using tavrik::test::TempDir;

// The defaults describe a run that did not finish, so checks for a normal exit or a given exit
// code fail on it.
struct ProgramRun {
    int exit_code = -1;
    bool exited_normally = false;
    std::string out;
    std::string err;
};

QProcessEnvironment program_env(const std::filesystem::path& data_dir, const char* log_filter = nullptr) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TAVRIK_DATA_DIR", QString::fromStdString(data_dir.string()));
    env.insert("NO_COLOR", "1");
    // A filter set in the tester's own environment must not reach the program; without
    // `log_filter` it runs with its default.
    env.remove("TAVRIK_LOG");
    if (log_filter != nullptr) env.insert("TAVRIK_LOG", log_filter);
    return env;
}

// Runs the program to its end (killed after `timeout_ms`).
ProgramRun run(const QStringList& args, const QProcessEnvironment& env, int timeout_ms = 20000) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(TAVRIK_BINARY, args);
    ProgramRun result;
    // Also false when the program could not be started. The output is not collected in either
    // case.
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exited_normally = process.exitStatus() == QProcess::NormalExit;
    result.exit_code = process.exitCode();
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

// Starts the program in normal mode, waits until its output holds `line`, then ends it.
bool normal_start_logs(const QStringList& args, const QProcessEnvironment& env, const std::string& line) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(TAVRIK_BINARY, args);
    std::string out;
    bool seen = false;
    // At most 200 waits of 100 ms, about 20 s. The search covers all output so far, so a line
    // split between two reads is still found.
    for (int i = 0; i < 200 && !seen; ++i) {
        if (process.waitForReadyRead(100)) out += process.readAllStandardOutput().toStdString();
        seen = out.find(line) != std::string::npos;
        if (process.state() == QProcess::NotRunning) break;
    }
    // Taken before the kill: a program that logged the line and then ended by itself does not
    // count as a normal start.
    const bool still_running = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished();
    return seen && still_running;
}

}  // namespace

TEST(RunModes, HealthSwitchWithWrongVersionEndsWithErrorAndNoWindow) {
    TempDir dir;
    // No version, another version, a space before or after, and an empty one: the match must be
    // exact. "1.0.0" itself is accepted in the next test.
    const QList<QStringList> cases = {
        {"--update-health"}, {"--update-health", "1.0.1"}, {"--update-health", " 1.0.0"},
        {"--update-health", "1.0.0 "}, {"--update-health", ""},
    };
    for (const auto& args : cases) {
        const ProgramRun result = run(args, program_env(dir.path()));
        EXPECT_TRUE(result.exited_normally) << args.join(' ').toStdString();
        EXPECT_EQ(result.exit_code, 1) << args.join(' ').toStdString();
        EXPECT_NE(result.err.find("Error: 新版程序版本与更新清单不符"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "tools-updates"));  // the lock was never tested
}

TEST(RunModes, HealthRunWritesTheProbeIgnoresExtraArgumentsAndSkipsTheLockTest) {
    TempDir dir;
    // The health run's data folder is this probe folder, whose path ends in
    // tools-updates/pending/probe; the next test shows that another folder is refused.
    const auto probe = dir / "old" / "tools-updates" / "pending" / "probe";
    std::filesystem::create_directories(probe);
    // An installation "running" in this process: a health run must not care.
    auto lock = tavrik::files::FileLock::open(probe / "tools-updates" / "install.lock");
    ASSERT_TRUE(lock);
    // Held by `lock` until the test ends, so it covers the whole run below.
    ASSERT_EQ(*lock->try_lock_exclusive(), tavrik::files::FileLock::Attempt::Acquired);

    const ProgramRun result = run({"--update-health", "1.0.0", "ignored"}, program_env(probe));
    EXPECT_TRUE(result.exited_normally);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // This file is the confirmation that the new version started.
    EXPECT_EQ(tavrik::test::read_text(probe / "ready"), "ready");
}

TEST(RunModes, HealthRunOutsideTheProbeFolderLogsAndStillEnds) {
    TempDir dir;
    const ProgramRun result = run({"--update-health", "1.0.0"}, program_env(dir.path()));
    // The exit code stays 0 although the confirmation failed; the log and the missing "ready" file
    // are what tell the difference.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("update startup confirmation failed"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("启动检查目录无效"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "ready"));
}

TEST(RunModes, RunningInstallationEndsANormalStartSilently) {
    TempDir dir;
    auto lock = tavrik::files::FileLock::open(dir / "tools-updates" / "install.lock");
    ASSERT_TRUE(lock);
    ASSERT_EQ(*lock->try_lock_exclusive(), tavrik::files::FileLock::Attempt::Acquired);
    // The lock must stop a start with a file argument as well as a bare one. A start that went on
    // to open the program would outlast the 10 s and come back as not exited normally.
    for (const QStringList& args : {QStringList{}, QStringList{"/some/file.txt"}}) {
        const ProgramRun result = run(args, program_env(dir.path()), 10000);
        EXPECT_TRUE(result.exited_normally);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

TEST(RunModes, HelperSwitchWithWrongArgumentsEndsWithError) {
    TempDir dir;
    // One argument is not enough for the helper, which must report that and end.
    const ProgramRun result = run({"--update-helper", "/opt/tavrik"}, program_env(dir.path()));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Error: 更新辅助进程参数无效"), std::string::npos) << result.err;
}

TEST(RunModes, OtherFirstArgumentsStartNormallyWithTheDefaultFilterWhenInvalid) {
    TempDir dir;
    // No notification area offscreen: the tray fails, which the default filter shows.
    const std::string line = "tavrik::ui::app: failed to initialize Windows tray";
    // An unreadable filter must neither stop the start nor silence the log, so the tray line still
    // has to appear.
    EXPECT_TRUE(normal_start_logs({}, program_env(dir.path(), "tavrik=shout,,["), line));
    // The switch is matched by case and as a word of its own: capitals, or a version joined with
    // "=", lead to a normal start that keeps running.
    EXPECT_TRUE(normal_start_logs({"--UPDATE-HEALTH", "1.0.0"}, program_env(dir.path()), line));
    EXPECT_TRUE(normal_start_logs({"--update-health=1.0.0"}, program_env(dir.path()), line));
}

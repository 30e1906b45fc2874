/*
 * Drives the updater from the result of a check to what the user sees. finish_update_check turns a
 * report into the status, the ready flag, the history and possibly a mandatory update, with
 * lambdas as check runners in place of a server. The last two tests start the whole application
 * over an installation made on disk and follow the records left there into toasts. The cases share
 * the AppState singleton, so the fixture empties it before and after each one.
 */
#include "ui/updates/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <atomic>
#include <future>

#include "core/log.h"
#include "support/closed_port.h"
#include "support/env.h"
#include "support/pipes.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/app/app.h"
#include "ui/kit/app_state.h"
#include "ui/kit/toast.h"
#include "update_world.h"
#include "updates/release_notes.h"

namespace tavrik::ui::updater {

namespace fs = std::filesystem;
using updates::UpdateCheckReport;

namespace {

// The date is the same for every release, so cases differ only in version, forced flag and change
// text.
updates::ReleaseNotes release(const std::string& version, bool force = false, std::string change = "修复问题") {
    return {*SemVer::parse(version), {2026, 12, 12}, {std::move(change)}, force};
}

updates::Manifest manifest(const std::string& version, std::vector<updates::ReleaseNotes> releases = {}) {
    updates::Manifest m;
    m.schema = 1;
    m.version = version;
    m.product = "tavrik-tools";
    m.releases = std::move(releases);
    return m;
}

// The manifest travels beside the outcome, so a report can bring release notes even when its
// outcome is a failure.
UpdateCheckReport report(Result<updates::UpdateCheck> outcome, std::optional<updates::Manifest> fetched = {}) {
    return UpdateCheckReport{std::move(fetched), std::move(outcome)};
}

// Each case starts with empty application state and a quit that only counts.
class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() {
        AppState::instance().reset();
        // A real quit would reach the test program's own application, so the handler stays empty
        // until the destructor puts the real one back.
        set_quit_handler([] {});
    }
    ~UpdaterTest() override {
        // Windows go first, while the application state they were opened with still exists. Both
        // go before the members below are destroyed, so the data folder is still there too.
        for (QWidget* widget : QApplication::topLevelWidgets()) delete widget;
        AppState::instance().reset();
        set_quit_handler([] { QCoreApplication::quit(); });
    }

    tavrik::test::TempDir dir_;
    // Must follow dir_, whose path it uses. Members are destroyed in reverse order, so the
    // variable is given up before the folder.
    tavrik::test::ScopedEnv env_{"TAVRIK_DATA_DIR", (dir_ / "data").string()};
};

}  // namespace

TEST_F(UpdaterTest, EachOutcomeSetsItsStatus) {
    const struct {
        const char* name;
        UpdateCheckReport report;
        std::string status;
        bool ready;
    } cases[] = {
        {"error", report(fail("boom")), "更新暂时不可用，请稍后重试", false},
        {"up to date", report(updates::UpToDate{}), "已是最新版本", false},
        {"available", report(updates::Available{"1.2.0"}), "Linux 最新版本 1.2.0", false},
        {"ready", report(updates::Ready{manifest("1.2.0")}), "v1.2.0 已下载，退出时安装", true},
        {"rejected", report(updates::Rejected{"1.2.0"}), "1.2.0 安装失败，已恢复旧版", false},
        {"busy", report(updates::Busy{}), "更新正在处理中", false},
    };
    for (const auto& c : cases) {
        Updater updater(updates::bundled_release_notes(), true);
        updater.checking = true;
        // Starts from the opposite of the expected value, so a case passes only if the flag is
        // really written: for "error" it has to go from true to false.
        updater.update_ready = !c.ready;
        log::ScopedCapture capture;
        finish_update_check(updater, c.report);
        EXPECT_EQ(updater.status.toStdString(), c.status) << c.name;
        EXPECT_EQ(updater.update_ready, c.ready) << c.name;
        EXPECT_FALSE(updater.checking) << c.name;
        // Even the ready case carries no releases, so nothing in it is forced.
        EXPECT_FALSE(updater.required_update) << c.name;
        // Only the failed check logs a warning; rejected and busy are ordinary outcomes.
        EXPECT_EQ(capture.contains(log::Level::Warn, "update check failed"), std::string(c.name) == "error") << c.name;
    }
}

TEST_F(UpdaterTest, TheServersReleasesJoinTheHistoryAlsoWhenTheCheckFails) {
    Updater updater(updates::bundled_release_notes(), false);
    finish_update_check(updater,
                        report(fail("download failed"),
                               manifest("1.1.0", {release("1.1.0"), release("1.0.0", false, "服务器的说明")})));
    // The built-in notes hold 0.3.4 and 1.0.0. The server adds 1.1.0 and overwrites 1.0.0, which
    // gives three entries, not four.
    ASSERT_EQ(updater.release_history.size(), 3u);
    EXPECT_EQ(updater.release_history.rbegin()->second.version.to_string(), "1.1.0");
    EXPECT_EQ(updater.release_history.at(*SemVer::parse("1.0.0")).changes, std::vector<std::string>{"服务器的说明"});
    EXPECT_EQ(updater.release_history.begin()->second.version.to_string(), "0.3.4");
}

TEST_F(UpdaterTest, OnlyANewerForcedReleaseMakesTheUpdateMandatory) {
    Updater updater({}, true);
    int runs = 0;
    updater.set_check_runner([&](bool) {
        ++runs;
        return report(updates::UpToDate{});
    });
    // The running version is 1.0.0, so a forced 1.0.0 is already installed and demands nothing.
    finish_update_check(updater, report(updates::Ready{manifest("1.2.0", {release("1.2.0"), release("1.0.0", true)})}));
    EXPECT_FALSE(updater.required_update);
    // The forced 1.1.0 lies between the running 1.0.0 and the offered 1.2.0. That is enough to
    // make the update mandatory, although 1.2.0 itself is not forced, and the version to install
    // is still 1.2.0.
    finish_update_check(updater, report(updates::Ready{manifest("1.2.0", {release("1.2.0"), release("1.1.0", true)})}));
    ASSERT_TRUE(updater.required_update);
    EXPECT_EQ(updater.required_update->version, "1.2.0");
    ASSERT_EQ(newer_releases(*updater.required_update).size(), 2u);
    EXPECT_EQ(newer_releases(*updater.required_update)[0].version.to_string(), "1.2.0");

    // From now on neither the button nor the loop starts a check.
    check_for_updates(updater);
    updater.start_check_loop(std::chrono::milliseconds(1), std::chrono::milliseconds(5));
    // With delays of 1 and 5 ms, 50 ms of events would be ample for an unblocked loop to call the
    // runner.
    tavrik::test::pump_events(50);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(updater.checking);
}

TEST_F(UpdaterTest, OneCheckRunsAtATimeInTheModeOfTheInstallation) {
    for (const bool auto_update : {false, true}) {
        Updater updater({}, auto_update);
        std::promise<void> release_check;
        // Holds the runner inside its check until set_value(), so the test can look at the updater
        // and click again while the check is certainly unfinished. This works only because the
        // runner is called on another thread; on this one, wait() would never return. The counters
        // are atomic for the same reason.
        std::shared_future<void> released = release_check.get_future().share();
        std::atomic<int> runs = 0;
        // Starts as the opposite of the expected mode, so a runner that never reports its argument
        // fails the comparison below.
        std::atomic<bool> prepared = !auto_update;
        updater.set_check_runner([&, released](bool prepare) {
            ++runs;
            prepared = prepare;
            released.wait();
            return report(updates::UpToDate{});
        });
        check_for_updates(updater);
        EXPECT_TRUE(updater.checking);
        EXPECT_EQ(updater.status.toStdString(), auto_update ? "正在检查并准备更新…" : "正在检查更新…");
        check_for_updates(updater);  // a click meanwhile
        // Waits for the runner to begin before letting it go.
        ASSERT_TRUE(tavrik::test::wait_until([&] { return runs == 1; }));
        release_check.set_value();
        ASSERT_TRUE(tavrik::test::wait_until([&] { return !updater.checking; }));
        // Counted again after the end: the click made during the check must be dropped, not queued
        // as a second run.
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(prepared, auto_update);
        EXPECT_EQ(updater.status.toStdString(), "已是最新版本");
    }
}

TEST_F(UpdaterTest, TheLoopChecksAgainAndAgain) {
    Updater updater({}, true);
    std::atomic<int> runs = 0;
    updater.set_check_runner([&](bool) {
        ++runs;
        return report(updates::UpToDate{});
    });
    update_check_loop(updater, std::chrono::milliseconds(10), std::chrono::milliseconds(30));
    EXPECT_TRUE(updater.check_loop_running());
    // Three runs show that the loop goes on after a finished check instead of firing once.
    EXPECT_TRUE(tavrik::test::wait_until([&] { return runs >= 3; }));
}

TEST_F(UpdaterTest, TheHistoryDialogListsEveryReleaseNewestFirst) {
    // The dialog is given only a parent window and takes the history from the updater in AppState,
    // so that updater has to be in place and filled before it opens.
    AppState::instance().set_updater(std::make_unique<Updater>(updates::bundled_release_notes(), false));
    finish_update_check(
        *AppState::instance().updater(),
        report(updates::UpToDate{}, manifest("1.1.0", {release("1.1.0"), release("1.0.0", false, "服务器的说明")})));
    QWidget window;
    open_release_history(&window);
    auto* dialog = window.findChild<QWidget*>("release-history");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->width(), 540);
    auto* body = dialog->findChild<QScrollArea*>("tools-release-history");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->maximumHeight(), 360);
    std::vector<std::string> versions;
    // The labels come back in child order, so comparing the whole list also checks the sorting.
    for (auto* label : body->findChildren<QLabel*>("tools-release-version"))
        versions.push_back(label->text().toStdString());
    EXPECT_EQ(versions, (std::vector<std::string>{"v1.1.0", "v1.0.0", "v0.3.4"}));
    std::vector<std::string> dates;
    for (auto* label : body->findChildren<QLabel*>("tools-release-date")) dates.push_back(label->text().toStdString());
    EXPECT_EQ(dates.front(), "2026-12-12");
    const auto changes = body->findChildren<QWidget*>("tools-release-change");
    // One line from 1.1.0, one from the server's 1.0.0 and three from the built-in 0.3.4.
    EXPECT_EQ(changes.size(), 1u + 1u + 3u);  // the server's 1.0.0 replaced the built-in six lines
}

// Start-up in an installation that can update itself, and in one that cannot.
TEST_F(UpdaterTest, StartUpWiresTheUpdaterOnlyWhereTheInstallationCanUpdateItself) {
    tavrik::test::release::UpdateWorld world(dir_.path(), TAVRIK_FAKE_UPDATE);
    ASSERT_TRUE(world.make_installation());
    ASSERT_TRUE(world.stage({}));
    // Both records are written by hand, as an earlier run would have left them.
    tavrik::test::write_text(world.updates / "last-error.txt", "更新失败，已恢复旧版：新版启动检查失败");
    const std::string notice =
        "安装进度记录已损坏（已另存为 unfinished-install.damaged.json）；已重新检查当前安装的版本 1.0.0，它能正常启动";
    tavrik::test::write_text(world.updates / "last-notice.txt", notice);
    const tavrik::test::ClosedPort refusing;  // the update server: a port that refuses

    // Run from a build folder: no toast, no loop, no install at quit; checks only report.
    auto settings = world.settings(refusing.url() + "/");
    // This link resolves to the test program, which lies outside the made installation, so the
    // updater has to treat the run as one that cannot update itself.
    settings.executable = "/proc/self/exe";
    start_app({.health = false, .require_system_tray = true, .update_settings = settings});
    Updater* updater = AppState::instance().updater();
    ASSERT_NE(updater, nullptr);
    EXPECT_FALSE(updater->auto_update);
    EXPECT_FALSE(updater->check_loop_running());
    auto toasts = toast_host_of(AppState::instance().main_window())->toasts();
    EXPECT_EQ(toasts.size(), 1u);  // only the tray's
    // A start that does not show the records must leave them in place; the second start below
    // depends on it.
    EXPECT_TRUE(fs::exists(world.updates / "last-error.txt"));
    EXPECT_TRUE(fs::exists(world.updates / "last-notice.txt"));
    AppState::instance().run_quit_hooks();
    // An absence cannot be waited for, so a wrongly started helper gets 200 ms to create its log.
    tavrik::test::pump_events(200);
    EXPECT_FALSE(fs::exists(world.updates / "install.log"));
    // The first start's windows and state have to be gone before start_app builds new ones. The
    // updater pointer is stale from the reset until it is fetched again.
    for (QWidget* widget : QApplication::topLevelWidgets()) delete widget;
    AppState::instance().reset();

    // Run from the installation: the records are shown once (a notice where nothing failed is
    // no error), the loop runs, and quitting starts the helper.
    start_app({.health = false, .require_system_tray = true, .update_settings = world.settings(refusing.url() + "/")});
    updater = AppState::instance().updater();
    ASSERT_NE(updater, nullptr);
    EXPECT_TRUE(updater->auto_update);
    EXPECT_TRUE(updater->check_loop_running());
    toasts = toast_host_of(AppState::instance().main_window())->toasts();
    // The failure, the notice and the tray's toast, in that order.
    ASSERT_EQ(toasts.size(), 3u);
    EXPECT_EQ(toasts[0].kind, ToastKind::Error);
    EXPECT_EQ(toasts[0].text.toStdString(), "更新失败，已恢复旧版：新版启动检查失败");
    EXPECT_EQ(toasts[1].kind, ToastKind::Info);
    EXPECT_EQ(toasts[1].text.toStdString(), notice);
    // Once shown, the records are removed, so a further start would not repeat them.
    EXPECT_FALSE(fs::exists(world.updates / "last-error.txt"));
    EXPECT_FALSE(fs::exists(world.updates / "last-notice.txt"));
    AppState::instance().run_quit_hooks();
    // The helper is a process of its own and writes its log at its own pace, so the file is
    // polled.
    EXPECT_TRUE(tavrik::test::wait_until([&] {
        return tavrik::test::read_text(world.updates / "install.log").starts_with("fake update: --update-helper");
    }));
}

// A pipe where the helper's output goes: the quit ends at once, and the next start tells the
// user in Chinese why the update was not installed.
TEST_F(UpdaterTest, APipeAtTheInstallLogEndsTheQuitAtOnceAndTheNextStartSaysWhy) {
    tavrik::test::release::UpdateWorld world(dir_.path(), TAVRIK_FAKE_UPDATE);
    ASSERT_TRUE(world.make_installation());
    ASSERT_TRUE(world.stage({}));
    const fs::path pipe = world.updates / "install.log";
    // Opening a pipe for writing blocks until somebody reads from it, so an ordinary open of the
    // log would freeze the quit.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const tavrik::test::ClosedPort refusing;
    const auto settings = world.settings(refusing.url() + "/");

    const auto quit = [&] { on_install_update(settings); };
    // An empty text means that the quit came back by itself.
    EXPECT_EQ(tavrik::test::hangs(quit, {pipe}, "the quit"), "");

    start_app({.health = false, .require_system_tray = true, .update_settings = settings});
    const auto toasts = toast_host_of(AppState::instance().main_window())->toasts();
    // The stored reason and the tray's toast. The reason has to pass through the disk, because the
    // quit leaves no window to show it in.
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0].kind, ToastKind::Error);
    EXPECT_EQ(toasts[0].text.toStdString(), "无法打开安装日志 " + pipe.string() + "：不是普通文件");
}

}  // namespace tavrik::ui::updater

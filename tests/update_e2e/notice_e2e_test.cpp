// Under Xvfb with openbox: a start that finishes an installation shows "正在完成上次的更新…"
// while the new version's health run goes on (it would take its full 20 s, the test build's
// limit), and a second click meanwhile shows the same notice and waits for the first start,
// which then opens the program.
#include <signal.h>

#include <chrono>

#include "e2e.h"
#include "managed_windows.h"
#include "updates/journal.h"
#include "x11/x_server.h"

namespace tavrik::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST_F(E2e, AFinishingStartShowsItsNoticeWhileTheHealthRunGoesOnAndASecondClickShowsItToo) {
    auto server = XServer::start({.window_manager = true});
    ASSERT_TRUE(server) << server.error().full_text();

    // A helper killed after the swap: the new version installed, unchecked, and its health run
    // never ends by itself; the old version (the test program) in the backup folder.
    const std::string uuid = "0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b";
    ASSERT_TRUE(world_.make_bundle({.behaviour = "hang"}));
    const fs::path backup = world_.parent / (".tavrik-tools-backup-" + uuid);
    fs::rename(world_.install, backup);
    fs::copy(world_.root / "build" / "1.1.0" / "Tavrik-Tools", world_.install, fs::copy_options::recursive);
    const fs::path install = fs::canonical(world_.install);
    ASSERT_TRUE(updates::write_install_journal(world_.updates,
                                               {"1.0.0", "1.1.0", install, uuid, updates::Health::Unknown, ""}));

    // The user starts what is installed: the test program run as that file and version.
    auto environment = env();
    environment.push_back({"QT_QPA_PLATFORM", std::string("xcb")});
    environment.push_back({"TAVRIK_UPDATE_TEST_EXECUTABLE", (world_.install / entry_).string()});
    environment.push_back({"TAVRIK_UPDATE_TEST_PROGRAM_VERSION", std::string("1.1.0")});
    const fs::path outputs[] = {dir_ / "first.txt", dir_ / "second.txt"};
    const auto began = Clock::now();
    auto first = start_program(TAVRIK_UPDATE_E2E, environment, outputs[0]);
    ASSERT_TRUE(first) << first.error().full_text();
    // The notice is a window of the program's (shown by a process the start forks), before any
    // main window.
    auto titled = [] {
        int windows = 0;
        for (const auto& window : managed_windows()) windows += window.title == "Vessik百宝箱" ? 1 : 0;
        return windows;
    };
    // The start shows it before it begins to finish (it waits for the window at most start_wait,
    // 5 s); how long that took is printed, not asserted: a loaded machine decides it.
    const bool noticed = wait_until([&] { return titled() == 1; }, 60000);
    const double after = std::chrono::duration<double>(Clock::now() - began).count();
    ASSERT_TRUE(noticed) << read_text(outputs[0]) << read_text(log());
    std::printf("the notice was on the screen after %.2f s\n", after);
    // (Its line may follow the window by a moment.)
    auto said = [&](int start, const std::string& what) {
        return wait_until([&] { return read_text(outputs[start]).find(what) != std::string::npos; });
    };
    EXPECT_TRUE(said(0, "start notice shown")) << read_text(outputs[0]);
    // ...while the health run goes on.
    ASSERT_TRUE(wait_until([&] { return read_text(log()).find("fake update health run: hang") != std::string::npos; }))
        << read_text(log());
    EXPECT_EQ(read_text(outputs[0]).find("update state created"), std::string::npos) << read_text(outputs[0]);

    // A second click meanwhile: the same notice, and the start waits.
    auto second = start_program(TAVRIK_UPDATE_E2E, environment, outputs[1]);
    ASSERT_TRUE(second) << second.error().full_text();
    EXPECT_TRUE(wait_until([&] { return titled() == 2; }, 60000)) << read_text(outputs[1]);
    EXPECT_TRUE(said(1, "start notice shown")) << read_text(outputs[1]);
    EXPECT_TRUE(said(1, "another start finishes the last update, waiting for it")) << read_text(outputs[1]);
    EXPECT_FALSE(second->try_wait().value_or(std::nullopt).has_value()) << read_text(outputs[1]);

    // The health run ends (here by a signal, rather than after its 20 s): it failed, so the old
    // version comes back and opens in the first start's place; the second start ends.
    const fs::path health_run = install / entry_;  // the fake new version
    for (const pid_t pid : programs_running_from(install)) {
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe") == health_run) ::kill(pid, SIGKILL);
    }
    EXPECT_TRUE(
        wait_until([&] { return read_text(outputs[0]).find("update state created") != std::string::npos; }, 60000))
        << read_text(outputs[0]) << read_text(log());
    auto ended = wait_until([&] { return second->try_wait().value_or(std::nullopt).has_value(); }, 30000);
    EXPECT_TRUE(ended) << read_text(outputs[1]);
    if (ended) {
        auto status = second->wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 0) << read_text(outputs[1]);
    }
    EXPECT_EQ(read_text(outputs[1]).find("update state created"), std::string::npos) << read_text(outputs[1]);
    EXPECT_EQ(read_text(world_.updates / "rejected"), "1.1.0");
    EXPECT_FALSE(fs::exists(updates::journal_path(world_.updates)));
    EXPECT_EQ(world_.siblings(), std::vector<std::string>{});
    EXPECT_TRUE(wait_until([&] { return titled() == 1; }));  // the main window alone
    (void)first->kill();
    (void)first->wait();
    (void)second->kill();
}

}  // namespace tavrik::test

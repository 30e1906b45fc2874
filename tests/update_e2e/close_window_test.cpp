// Under Xvfb with openbox, the whole road: the installed program's own first check downloads
// and stages the new version from the update server it was built for; closing its main window
// quits it, and the quit starts one helper that installs the package.
#include "e2e.h"
#include "loopback_server.h"
#include "managed_windows.h"
#include "updates/source.h"
#include "x11/x_server.h"

namespace tavrik::test {

namespace fs = std::filesystem;

TEST_F(E2e, TheProgramStagesAnUpdateAndClosingItsWindowStartsOneHelperThatInstalls) {
    auto server = XServer::start({.window_manager = true});
    ASSERT_TRUE(server) << server.error().full_text();
    ASSERT_TRUE(world_.publish({.behaviour = "slow"}));
    LoopbackServer::Options options;
    options.root = world_.server_root;
    auto update_server = LoopbackServer::start(options);
    ASSERT_TRUE(update_server) << update_server.error().full_text();
    serve_from((*update_server)->base_url(), (*update_server)->ca_file());
    write_text(log(), "an earlier run\n");

    auto program_env = env();
    program_env.push_back({"QT_QPA_PLATFORM", std::string("xcb")});
    const fs::path output = dir_ / "program.txt";
    auto program = process::Child::start(
        {.program = world_.install / "Tavrik-Tools", .args = {}, .working_dir = {}, .env = program_env},
        {.out = process::Output::append_to(output), .err = process::Output::append_to(output)});
    ASSERT_TRUE(program) << program.error().full_text();
    // The first check, 3 s after start, stages the package.
    ASSERT_TRUE(wait_until([&] { return fs::exists(world_.pending / "latest.json"); }, 30000)) << read_text(output);
    EXPECT_EQ(read_text(world_.pending / "bundle.zip"),
              read_text(world_.server_root / updates::bundle_reference("1.1.0")));
    // Ask for the close once the window manager has taken the window over, and again while the
    // program has not ended.
    ASSERT_TRUE(wait_until([] { return managed_window_titled("Vessik百宝箱"); }, 60000))
        << "the window manager never listed the main window\n"
        << read_text(output);
    std::optional<process::ExitStatus> ended;
    bool quit = false;
    int asked = 0;
    for (int i = 0; i < 10 && !quit; ++i) {
        asked += managed_window_titled("Vessik百宝箱") ? 1 : 0;
        (void)managed_windows("Vessik百宝箱");  // asks for the close
        quit = wait_until(
            [&] {
                auto status = program->try_wait();
                if (status && *status) ended = **status;
                return ended.has_value();
            },
            5000);
    }
    ASSERT_TRUE(quit) << "the program did not end after " << asked << " close requests\n" << read_text(output);
    EXPECT_EQ(ended->code, 0) << read_text(output);

    // While the helper installs, a start ends at once without a window.
    ASSERT_TRUE(wait_until(
        [&] {
            auto lock = files::FileLock::open(world_.updates / "install.lock");
            return lock && lock->try_lock_shared().value_or(files::FileLock::Attempt::Acquired) ==
                               files::FileLock::Attempt::Held;
        },
        20000))
        << read_text(log());
    auto meanwhile =
        process::run({.program = world_.install / "Tavrik-Tools", .args = {}, .working_dir = {}, .env = program_env},
                     {.input = std::nullopt,
                      .out = process::Output::capture(),
                      .err = process::Output::capture(),
                      .time_limit = std::chrono::seconds(20)});
    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(meanwhile->status.code, 0);
    EXPECT_FALSE(meanwhile->timed_out);

    ASSERT_TRUE(wait_until([&] { return !fs::exists(world_.pending); }, 30000)) << read_text(log());
    EXPECT_EQ(snapshot(world_.install), snapshot(world_.root / "build" / "1.1.0" / "Tavrik-Tools"));
    EXPECT_EQ(world_.siblings(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(world_.updates / "last-error.txt"));
    const std::string text = read_text(log());
    EXPECT_EQ(text.rfind("an earlier run\n", 0), 0u);  // install.log keeps every run
    int probes = 0;
    for (auto at = text.find("fake update health run"); at != std::string::npos;
         at = text.find("fake update health run", at + 1)) {
        ++probes;
    }
    EXPECT_EQ(probes, 1) << text;  // one helper
    const auto requests = (*update_server)->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/" + updates::manifest_reference());
    EXPECT_EQ(requests[0].header("cache-control"), "no-cache");
    EXPECT_EQ(requests[1].path, "/" + updates::bundle_reference("1.1.0"));

    // From the next start on, the data folder holds no copy of the program: the start removes the
    // helper's once the helper has ended. (The new version installed is a stand-in that knows
    // nothing of starts: the test program starts as it, as the version installed.)
    const fs::path updates_folder = fs::canonical(world_.updates);
    ASSERT_TRUE(wait_until([&] { return programs_running_from(updates_folder).empty(); }, 30000));
    EXPECT_TRUE(fs::exists(world_.updates / "update-helper"));
    auto next_env = program_env;
    next_env.push_back({"QT_QPA_PLATFORM", std::string("offscreen")});
    next_env.push_back({"TAVRIK_UPDATE_TEST_EXECUTABLE", (world_.install / "Tavrik-Tools").string()});
    next_env.push_back({"TAVRIK_UPDATE_TEST_PROGRAM_VERSION", std::string("1.1.0")});
    const fs::path next_output = dir_ / "next.txt";
    auto next = start_program(TAVRIK_UPDATE_E2E, next_env, next_output);
    ASSERT_TRUE(next) << next.error().full_text();
    EXPECT_TRUE(
        wait_until([&] { return read_text(next_output).find("update state created") != std::string::npos; }, 60000))
        << read_text(next_output);
    (void)next->kill();
    (void)next->wait();
    for (const auto& name : entries(world_.updates)) {
        EXPECT_TRUE(name == "install.log" || name.ends_with(".lock")) << name;
    }
}

}  // namespace tavrik::test

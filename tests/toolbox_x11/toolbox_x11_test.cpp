// The Toolbox on a real desktop: Xvfb and openbox with fake game clients.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <QWidget>

#include "platform/x11/x11_window_system.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/toolbox/jobs.h"
#include "ui/toolbox/tool_page.h"
#include "ui/toolbox/toolbox.h"
#include "x11/fake_client.h"
#include "x11/x_server.h"

namespace tavrik::ui::toolbox {
namespace {

// Registered while static objects are initialised, so the environment exists before the tests run;
// googletest takes ownership of the pointer and deletes it.
const auto* const kServer =
    ::testing::AddGlobalTestEnvironment(new tavrik::test::XServerEnvironment({.window_manager = true}));

TEST(ToolboxOnX11, ListsTwoClientsCapturesBothOnTheMultiboxPageAndDropsAClosedOnesPicture) {
    tavrik::test::TempDir dir;
    tavrik::test::ScopedEnv data("TAVRIK_DATA_DIR", dir.path().string());
    auto alpha = tavrik::test::FakeClient::start({.title = "EVE - Alpha"});
    auto beta = tavrik::test::FakeClient::start({.title = "EVE - Beta", .width = 640, .height = 400});
    ASSERT_TRUE(alpha && beta);

    QThreadPool pool;
    ToolboxServices services;
    // The no-op deleter lets a shared_ptr carry the address of a clock it does not own.
    services.clock = std::shared_ptr<const Clock>(&system_clock(), [](const Clock*) {});
    services.window_system = std::make_shared<platform::x11::X11WindowSystem>();
    services.job_pool = &pool;
    // Periods far longer than the test keep repeating timers out of it, so the steps below set the
    // pace.
    services.tick_period = std::chrono::hours(1);
    services.hotkey_pump_period = std::chrono::hours(1);
    QWidget window;
    auto toolbox = Toolbox::create(&window, services);
    Toolbox& t = *toolbox;
    // The assertion also guards the indexing below, which needs two entries.
    ASSERT_TRUE(tavrik::test::wait_until([&] { return t.multibox.clients.size() == 2; }));
    EXPECT_EQ(t.multibox.clients[0].title, "EVE - Alpha");
    EXPECT_EQ(t.multibox.clients[1].title, "EVE - Beta");
    EXPECT_EQ(t.multibox.clients[1].hwnd, (*beta)->window());

    // Opening "多开视窗" refreshes and captures at once.
    sync_toolbox_page(t, ToolPage::Multibox, PageSync::Navigate);
    // Two pictures alone are not enough: the capture must also have ended before its errors and
    // sizes are checked.
    ASSERT_TRUE(
        tavrik::test::wait_until([&] { return t.multibox.thumbnails.size() == 2 && !t.multibox.capture_in_flight; }));
    EXPECT_TRUE(t.multibox.thumbnail_errors.empty());
    // Alpha is scaled by 400 / 600, so its width of 800 becomes 533.3 and is kept as 533. Beta is
    // already 400 high and keeps its size.
    EXPECT_EQ(t.multibox.thumbnails[(*alpha)->window()].size(), QSize(533, 400));  // 800 x 600 fitted
    EXPECT_EQ(t.multibox.thumbnails[(*beta)->window()].size(), QSize(640, 400));

    // Saved now because the client object is gone after the reset, while the last check still
    // needs its window id.
    const auto beta_window = (*beta)->window();
    (*beta)->command("exit");
    beta->reset();
    // A refresh that began before the window vanished may still list it, so a new one is started
    // whenever none is running, until one client remains.
    ASSERT_TRUE(tavrik::test::wait_until([&] {
        if (!t.multibox.refresh_in_flight) refresh_client_list(t);
        return t.multibox.clients.size() == 1;
    }));
    EXPECT_EQ(t.multibox.clients[0].title, "EVE - Alpha");
    EXPECT_TRUE(t.multibox.thumbnails.contains((*alpha)->window()));
    EXPECT_FALSE(t.multibox.thumbnails.contains(beta_window));
    // The order matters: the Toolbox goes first, then its pool is drained while the services and
    // the parent window still exist.
    toolbox.reset();
    pool.waitForDone();
}

}  // namespace
}  // namespace tavrik::ui::toolbox

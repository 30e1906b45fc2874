// The intel overlay window under openbox: size, place, stacking and the title-area drag.
#include <QProcess>
#include <QPushButton>
#include <QThreadPool>

#include "overlay_x11.h"
#include "platform/fake/fake_window_system.h"
#include "platform/x11/x11_window_system.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "ui/intel/intel_page.h"
#include "ui/toolbox/toolbox.h"
#include "x11/fake_client.h"

namespace tavrik::ui::toolbox::intel_overlay {
namespace {

using test::sample_alert;
using test::wait_until;

struct OpenOverlay {
    QPointer<IntelOverlay> overlay;
    explicit OpenOverlay(std::vector<IntelAlert> alerts = {}) {
        auto opened = open_overlay_window(std::move(alerts), {});
        EXPECT_TRUE(opened);
        if (opened) overlay = *opened;
    }
    ~OpenOverlay() {
        if (overlay) overlay->close();
        QCoreApplication::processEvents();
    }
    xcb_window_t window() const { return static_cast<xcb_window_t>(overlay->winId()); }
};

TEST(OverlayOnOpenbox, OpensCentredAtItsSizeAboveAndOutOfTheTaskbar) {
    test::X11Probe x;
    OpenOverlay open({sample_alert("Jita", 1, "a")});
    ASSERT_TRUE(open.overlay);
    ASSERT_TRUE(wait_until([&] { return x.geometry(open.window()).size() == QSize(420, 310); }));
    EXPECT_EQ(x.geometry(open.window()), QRect(960 - 210, 540 - 155, 420, 310));
    ASSERT_TRUE(wait_until([&] {
        const auto states = x.states(open.window());
        const auto has = [&](const char* s) { return std::find(states.begin(), states.end(), s) != states.end(); };
        return has("_NET_WM_STATE_ABOVE") && has("_NET_WM_STATE_SKIP_TASKBAR") && has("_NET_WM_STATE_SKIP_PAGER");
    }));
}

TEST(OverlayOnOpenbox, StaysAboveAGameClientBroughtToTheFront) {
    test::X11Probe x;
    auto client = test::FakeClient::start({.title = "EVE - Alpha"});
    ASSERT_TRUE(client);
    OpenOverlay open;
    ASSERT_TRUE(open.overlay);
    ASSERT_TRUE(wait_until([&] { return x.above(open.window(), (*client)->window()); }));
    platform::x11::X11WindowSystem desktop;
    ASSERT_TRUE(desktop.activate_window((*client)->window()));
    ASSERT_TRUE(wait_until([&] { return desktop.foreground_window() == (*client)->window(); }));
    test::pump_events(300);
    EXPECT_TRUE(x.above(open.window(), (*client)->window()));
}

TEST(OverlayOnOpenbox, TheTitleAreaDragsTheWindow) {
    test::X11Probe x;
    OpenOverlay open({sample_alert("Jita", 1, "a")});
    ASSERT_TRUE(open.overlay);
    ASSERT_TRUE(wait_until([&] { return x.geometry(open.window()).size() == QSize(420, 310); }));
    const QRect before = x.geometry(open.window());
    QProcess drag;
    const QPoint grab = before.topLeft() + QPoint(40, 20);  // on the title, left of the buttons
    drag.start("xdotool", {"mousemove",
                           QString::number(grab.x()),
                           QString::number(grab.y()),
                           "sleep",
                           "0.2",
                           "mousedown",
                           "1",
                           "sleep",
                           "0.3",
                           "mousemove_relative",
                           "--",
                           "150",
                           "80",
                           "sleep",
                           "0.3",
                           "mousemove_relative",
                           "--",
                           "10",
                           "10",
                           "sleep",
                           "0.2",
                           "mouseup",
                           "1"});
    ASSERT_TRUE(wait_until([&] { return drag.state() == QProcess::NotRunning; }, 10000));
    ASSERT_EQ(drag.exitCode(), 0) << drag.readAllStandardError().toStdString();
    ASSERT_TRUE(wait_until([&] { return x.geometry(open.window()).topLeft() == before.topLeft() + QPoint(160, 90); }))
        << x.geometry(open.window()).x() << "," << x.geometry(open.window()).y();
    // The close button closes the window.
    open.overlay->findChild<QPushButton*>("intel-overlay-close")->click();
    EXPECT_TRUE(wait_until([&] { return open.overlay.isNull(); }));
}

TEST(OverlayOnOpenbox, TheToolboxsSecondClickBringsItBackAboveTheGame) {
    test::TempDir data;
    test::ScopedEnv data_dir("TAVRIK_DATA_DIR", data.path().string());
    QThreadPool pool;
    toolbox::ToolboxServices services;
    services.clock = std::shared_ptr<const Clock>(&system_clock(), [](const Clock*) {});
    services.window_system = std::make_shared<platform::fake::FakeWindowSystem>();
    services.job_pool = &pool;
    services.tick_period = std::chrono::hours(1);
    services.hotkey_pump_period = std::chrono::hours(1);
    QWidget window;
    auto toolbox = toolbox::Toolbox::create(&window, services);
    toolbox->intel.intel_alerts = {sample_alert("Jita", 1, "a")};

    auto client = test::FakeClient::start({.title = "EVE - Alpha"});
    ASSERT_TRUE(client);
    platform::x11::X11WindowSystem desktop;
    toolbox::intel::open_intel_overlay(*toolbox);
    ASSERT_TRUE(toolbox->intel.overlay_window && *toolbox->intel.overlay_window);
    QPointer<QWidget> overlay = toolbox->intel.overlay_window->data();
    const auto id = static_cast<xcb_window_t>(overlay->winId());
    ASSERT_TRUE(wait_until([&] { return desktop.foreground_window() == id; }));
    ASSERT_TRUE(desktop.activate_window((*client)->window()));
    ASSERT_TRUE(wait_until([&] { return desktop.foreground_window() == (*client)->window(); }));
    toolbox::intel::open_intel_overlay(*toolbox);
    EXPECT_EQ(toolbox->intel.overlay_window->data(), overlay.data());
    EXPECT_TRUE(wait_until([&] { return desktop.foreground_window() == id; }));
    test::X11Probe x;
    EXPECT_TRUE(x.above(id, (*client)->window()));
    // Rows follow the toolbox.
    toolbox->intel.intel_alerts.push_back(sample_alert("Amarr", 11, "b"));
    toolbox->notify();
    ASSERT_TRUE(wait_until([&] { return overlay->findChild<QWidget*>("intel-overlay-row-1") != nullptr; }));
    toolbox.reset();
    pool.waitForDone();
    EXPECT_TRUE(wait_until([&] { return overlay.isNull(); }));
}

}  // namespace
}  // namespace tavrik::ui::toolbox::intel_overlay

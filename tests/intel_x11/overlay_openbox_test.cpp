// The intel overlay window under openbox: size, place, stacking and the title-area drag.
#include <QProcess>
#include <QPushButton>

#include "overlay_x11.h"
#include "platform/x11/x11_window_system.h"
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
    drag.start("xdotool", {"mousemove", QString::number(grab.x()), QString::number(grab.y()), "sleep", "0.2",
                           "mousedown", "1", "sleep", "0.3", "mousemove_relative", "--", "150", "80", "sleep", "0.3",
                           "mousemove_relative", "--", "10", "10", "sleep", "0.2", "mouseup", "1"});
    ASSERT_TRUE(wait_until([&] { return drag.state() == QProcess::NotRunning; }, 10000));
    ASSERT_EQ(drag.exitCode(), 0) << drag.readAllStandardError().toStdString();
    ASSERT_TRUE(wait_until([&] { return x.geometry(open.window()).topLeft() == before.topLeft() + QPoint(160, 90); }))
        << x.geometry(open.window()).x() << "," << x.geometry(open.window()).y();
    // The close button closes the window.
    open.overlay->findChild<QPushButton*>("intel-overlay-close")->click();
    EXPECT_TRUE(wait_until([&] { return open.overlay.isNull(); }));
}

}  // namespace
}  // namespace tavrik::ui::toolbox::intel_overlay

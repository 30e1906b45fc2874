// The intel overlay window under openbox: size, place, stacking and the title-area drag.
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
#include "x11/window_manager.h"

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
    // Before openbox maps it the window sits in its new frame at (0, 0); once shown it is
    // centred, from the first look on (it never shows elsewhere first).
    const QRect centred(960 - 210, 540 - 155, 420, 310);
    std::optional<QRect> first_shown;
    test::wm::WindowState state;
    ASSERT_TRUE(wait_until([&] {
        state = test::wm::read_state(x.connection().get(), open.window());
        if (state.viewable && !first_shown) first_shown = x.geometry(open.window());
        return test::wm::mapped_and_settled(state);
    })) << "openbox did not map the overlay: "
        << state.describe();
    EXPECT_EQ(first_shown.value_or(QRect()), centred);
    EXPECT_EQ(x.geometry(open.window()), centred);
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
    // Openbox may focus the overlay when it maps it: were that to come after the client's
    // activation, the client would not stay in front.
    const auto mapped = test::wait_until_mapped(open.window());
    ASSERT_TRUE(mapped) << mapped.error().full_text();
    ASSERT_TRUE(wait_until([&] { return x.above(open.window(), (*client)->window()); }));
    platform::x11::X11WindowSystem desktop;
    ASSERT_TRUE(desktop.activate_window((*client)->window()));
    ASSERT_TRUE(wait_until([&] { return desktop.foreground_window() == (*client)->window(); }))
        << "the client in front; the active window is " << desktop.foreground_window().value_or(0) << ", the overlay "
        << open.window();
    // Brought to the front, the client may pass over the overlay for a moment before the
    // overlay is kept above again: the test waits for the stacking to settle.
    EXPECT_TRUE(wait_until([&] { return x.above(open.window(), (*client)->window()); }))
        << "the overlay stayed below the game client";
}

TEST(OverlayOnOpenbox, TheTitleAreaDragsTheWindow) {
    test::X11Probe x;
    OpenOverlay open({sample_alert("Jita", 1, "a")});
    ASSERT_TRUE(open.overlay);
    const auto mapped = test::wait_until_mapped(open.window());
    ASSERT_TRUE(mapped) << mapped.error().full_text();
    const QRect before = x.geometry(open.window());
    const QPoint grab = before.topLeft() + QPoint(40, 20);  // on the title, left of the buttons
    const auto pressed = test::pointer_event_handled(x.connection().get(), QEvent::MouseMove, grab);
    ASSERT_TRUE(pressed) << pressed.error().full_text();
    test::press_button(x.connection().get(), true);
    // The press hands the move to openbox: once it holds the pointer, the window follows it.
    const auto drag = test::drag_by_window_manager(x.connection().get(), open.window(), grab, QPoint(16, 9), 10);
    ASSERT_TRUE(drag) << drag.error().full_text();
    // openbox moves the window by the pointer's way from where it took over (at the press
    // or a step or two later, as the pointer raced its grab): a whole number of steps, at
    // least the ten it was seen to follow, at most all of them.
    QPoint moved;
    ASSERT_TRUE(wait_until([&] {
        moved = x.geometry(open.window()).topLeft() - before.topLeft();
        const int k = moved.x() / 16;
        return moved == QPoint(16, 9) * k && k >= 10 && k <= drag->steps;
    })) << "the window moved by "
        << moved.x() << "," << moved.y() << " in " << drag->steps << " steps of 16,9";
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
    ASSERT_TRUE(wait_until([&] { return desktop.foreground_window() == (*client)->window(); }))
        << "the client in front; the active window is " << desktop.foreground_window().value_or(0) << ", the overlay "
        << id;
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

// The intel overlay window without a window manager: placed as asked, and a drag that
// the window system refuses is logged.
#include "core/log.h"
#include "overlay_x11.h"
#include "x11/window_manager.h"

namespace tavrik::ui::toolbox::intel_overlay {
namespace {

TEST(OverlayWithoutWindowManager, OpensCentredAndLogsARefusedMove) {
    test::X11Probe x;
    auto opened = open_overlay_window({test::sample_alert("Jita", 1, "a")}, {});
    ASSERT_TRUE(opened);
    QPointer<IntelOverlay> overlay = *opened;
    const auto window = static_cast<xcb_window_t>(overlay->winId());
    const auto mapped = test::wait_until_mapped(window);
    ASSERT_TRUE(mapped) << mapped.error().full_text();
    EXPECT_EQ(x.geometry(window), QRect(960 - 210, 540 - 155, 420, 310));

    log::ScopedCapture capture;
    QWidget* title = overlay->findChild<QWidget*>("intel-overlay-title");
    QTest::mousePress(title, Qt::LeftButton, {}, QPoint(30, 20));
    QTest::mouseRelease(title, Qt::LeftButton, {}, QPoint(30, 20));
    EXPECT_TRUE(capture.contains(log::Level::Warn, "failed to move intel overlay"));
    EXPECT_EQ(x.geometry(window).topLeft(), QPoint(960 - 210, 540 - 155));
    overlay->close();
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace tavrik::ui::toolbox::intel_overlay

/*
 * Checks the window operations that work through a WindowHandle, a guarded handle that turns null
 * when its window is deleted. Operations return a result, so a window that has gone is an error
 * value and not a crash, and removal takes effect only once the event loop runs.
 */
#include "ui/kit/window_ops.h"

#include "fixture.h"
#include "support/wait.h"

namespace tavrik::ui::test {

TEST(WindowOps, LogicalBoundsDivideByTheScaleFactor) {
    // Position and size are both divided: 150 / 1.5 = 100, 75 / 1.5 = 50, 300 / 1.5 = 200, 150 /
    // 1.5 = 100.
    const QRectF bounds = logical_from_physical(QRect(150, 75, 300, 150), 1.5);
    EXPECT_EQ(bounds, QRectF(100, 50, 200, 100));
}

TEST(WindowOps, GoneWindowGivesWindowNotFoundToEveryOperation) {
    WindowHandle handle;
    {
        auto* window = new QWidget();
        handle = window;
        delete window;
    }
    EXPECT_EQ(window_logical_bounds(handle).error().message(), "window not found");
    EXPECT_EQ(place_preview_window(handle, QRectF(0, 0, 10, 10)).error().message(), "window not found");
    EXPECT_EQ(set_preview_window_visible(handle, true).error().message(), "window not found");
    EXPECT_EQ(window_is_open(handle).error().message(), "window not found");
    EXPECT_EQ(remove_window(handle).error().message(), "window not found");
    EXPECT_EQ(show_window_notification(handle, ToastKind::Info, "x").error().message(), "window not found");
    EXPECT_EQ(activate_window(handle).error().message(), "window not found");
}

TEST(WindowOps, PlacingShowingHidingAndRemovingAWindow) {
    auto* window = new QWidget();
    WindowHandle handle(window);
    ASSERT_TRUE(place_preview_window(handle, QRectF(10.4, 20.6, 360.2, 203.5)));
    // Each value is rounded to the nearest whole pixel: 10.4 to 10, 20.6 to 21, 360.2 to 360 and
    // 203.5 up to 204.
    EXPECT_EQ(window->geometry(), QRect(10, 21, 360, 204));
    EXPECT_FALSE(*window_is_open(handle));
    EXPECT_FALSE(window_logical_bounds(handle)->has_value());  // not shown: no bounds
    ASSERT_TRUE(set_preview_window_visible(handle, false));
    EXPECT_TRUE(*window_is_open(handle));
    ASSERT_TRUE(window_logical_bounds(handle)->has_value());
    ASSERT_TRUE(set_preview_window_visible(handle, true));
    EXPECT_FALSE(window->isVisible());
    // With this attribute a close also deletes the window, which is what empties the handle.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    ASSERT_TRUE(remove_window(handle));
    EXPECT_TRUE(handle);  // removed only after the current update
    ASSERT_TRUE(tavrik::test::wait_until([&] { return handle.isNull(); }, 2000));
}

}  // namespace tavrik::ui::test

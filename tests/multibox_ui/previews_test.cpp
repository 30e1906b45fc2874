/*
 * Tests the floating previews of game clients, together with the plain geometry that arranges them
 * and the drawing of the demo scene. The geometry and scene tests call free functions and need no
 * toolbox. The others put game windows on the fixture's desktop, build the toolbox with make and
 * open previews with show. They then change the desktop or the settings, let the pending work run
 * with settle, and compare the window, its thumbnail and the saved file. Stored settings have to
 * be written before make, because they are read when the toolbox starts.
 */
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QtTest/QTest>

#include "fixture.h"
#include "multibox/log_count.h"
#include "ui/multibox/arrange.h"
#include "ui/multibox/client_preview/client_preview.h"
#include "ui/multibox/client_preview_demo/demo_preview.h"
#include "ui/multibox/client_preview_demo/demo_scene.h"
#include "ui/multibox/open_previews.h"
#include "ui/multibox/shortcut_settings.h"

namespace tavrik::ui::toolbox::test {

using client_preview::ClientPreview;
using client_preview::PreviewWindow;
using namespace toolbox_shortcuts;

TEST(ArrangePreviews, EachActionFromTheOuterEdges) {
    // Together these span x 50 to 900 and y 20 to 413, and the aligned values below come from
    // those edges. No rectangle holds all four edges, so using the first one as the reference
    // would fail.
    const std::vector<QRectF> rects = {{100, 50, 300, 169}, {500, 20, 400, 225}, {50, 300, 200, 113}};
    using A = ArrangeAction;
    // AlignRight gives 900 - 300 = 600 for the first rectangle, and AlignBottom gives 413 - 169 =
    // 244. Distribution starts at the outer edge and leaves a gap of 4: vertically 20, then 20 +
    // 169 + 4 = 193, then 193 + 225 + 4 = 422. It keeps the order of the list, not of the
    // positions: the third rectangle is the leftmost but still comes last at x 758. Matching
    // changes sizes only.
    const std::pair<A, std::vector<QRectF>> cases[] = {
        {A::AlignLeft, {{50, 50, 300, 169}, {50, 20, 400, 225}, {50, 300, 200, 113}}},
        {A::AlignRight, {{600, 50, 300, 169}, {500, 20, 400, 225}, {700, 300, 200, 113}}},
        {A::AlignTop, {{100, 20, 300, 169}, {500, 20, 400, 225}, {50, 20, 200, 113}}},
        {A::AlignBottom, {{100, 244, 300, 169}, {500, 188, 400, 225}, {50, 300, 200, 113}}},
        {A::DistributeVertically, {{100, 20, 300, 169}, {500, 193, 400, 225}, {50, 422, 200, 113}}},
        {A::DistributeHorizontally, {{50, 50, 300, 169}, {354, 20, 400, 225}, {758, 300, 200, 113}}},
        {A::MatchLargest, {{100, 50, 400, 225}, {500, 20, 400, 225}, {50, 300, 400, 225}}},
        {A::MatchSmallest, {{100, 50, 200, 113}, {500, 20, 200, 113}, {50, 300, 200, 113}}},
    };
    for (const auto& [action, expected] : cases) EXPECT_EQ(arranged(action, rects), expected) << int(action);
    // Widths 300 and 400 from the left edge 100 line up at 100 and 404.
    EXPECT_EQ(arranged(A::DistributeHorizontally, {{100, 0, 300, 169}, {900, 0, 400, 225}})[1].x(), 404);
    // One window: every action leaves it where it is, aligning included.
    for (int action = 0; action < kArrangeActionCount; ++action) {
        EXPECT_EQ(arranged(A(action), {rects[0]}), std::vector<QRectF>{rects[0]});
    }
    // With no rectangle there is no outer edge to measure from, so the empty case has to return
    // before one is looked up.
    EXPECT_TRUE(arranged(A::AlignLeft, {}).empty());
}

// A star's place is a fraction of the rectangle added to its corner, so the non-zero origin (10,
// 20) shows that the offset is applied and the uneven sides show that x and y are not mixed up.
TEST(DemoScene, StarsFollowTheClientIndex) {
    const QRectF rect(10, 20, 320, 180);
    EXPECT_EQ(client_preview_demo::demo_star(rect, 0, 0), QPointF(10, 20));
    EXPECT_TRUE(client_preview_demo::demo_star_light(0));
    // Star 1 lies at 10 + 150.4 = 160.4 and 20 + 58.125 = 78.125. The literals are doubles because
    // 47 / 100 in integers would be 0.
    EXPECT_EQ(client_preview_demo::demo_star(rect, 0, 1), QPointF(10 + 47.0 / 100 * 320, 20 + 31.0 / 96 * 180));
    EXPECT_FALSE(client_preview_demo::demo_star_light(1));
    EXPECT_EQ(client_preview_demo::demo_star(rect, 5, 0), QPointF(10 + 65.0 / 100 * 320, 20 + 35.0 / 96 * 180));

    // Painted: a light star at the origin of client 0's scene, the same on every paint.
    QImage first(320, 180, QImage::Format_ARGB32);
    // A QImage made from a size starts with undefined pixels. Without the same fill on both
    // images, anything the scene leaves unpainted could break the comparison at the end.
    first.fill(Qt::black);
    {
        // The inner block ends the painter before the image is read; the same holds for the second
        // image.
        QPainter painter(&first);
        client_preview_demo::paint_demo_scene(painter, QRectF(0, 0, 320, 180), client_preview_demo::kDemoClients[0], 0);
    }
    EXPECT_EQ(first.pixelColor(0, 0), QColor(0x77, 0x89, 0x9E));
    // In this rectangle star 1 is at (150.4, 58.125), which toPoint rounds to the pixel (150, 58).
    const QPoint dark = client_preview_demo::demo_star(QRectF(0, 0, 320, 180), 0, 1).toPoint();
    EXPECT_EQ(first.pixelColor(dark), QColor(0x34, 0x42, 0x53));
    QImage second(320, 180, QImage::Format_ARGB32);
    second.fill(Qt::black);
    {
        QPainter painter(&second);
        client_preview_demo::paint_demo_scene(painter, QRectF(0, 0, 320, 180), client_preview_demo::kDemoClients[0], 0);
    }
    EXPECT_EQ(first, second);
}

// Looks previews up in the toolbox's own map on each call instead of keeping pointers, so a test
// sees what the toolbox currently tracks.
class PreviewsTest : public MultiboxTest {
protected:
    // Returns null for a handle without an entry. The static_cast is not checked at run time, so
    // it relies on every entry being a PreviewWindow.
    PreviewWindow* window_of(std::uint32_t hwnd) {
        const auto& windows = toolbox->multibox.preview_windows;
        const auto found = windows.find(hwnd);
        return found == windows.end() ? nullptr : static_cast<PreviewWindow*>(found->second.data());
    }
    // The view is a child of its window, so it is found through the window and must not be used
    // after the window is gone.
    ClientPreview* view_of(std::uint32_t hwnd) {
        PreviewWindow* window = window_of(hwnd);
        return window ? window->findChild<ClientPreview*>() : nullptr;
    }
    // The key is the client's settings key: its window title, or the fallback name at character
    // selection. Indexing creates a missing options entry, whose other values keep their defaults.
    // It can be called again to open a window for a client that has lost its entry.
    void show(const std::string& key) {
        toolbox->multibox.window_shortcuts.options[key].preview = true;
        open_client_previews(*toolbox);
        settle();
    }
};

TEST_F(PreviewsTest, APreviewShowsTheClientsThumbnailWithItsCaptionUploadedOnlyWhenItChanges) {
    add_client(11, "EVE - Alpha");
    make();
    show("EVE - Alpha");
    PreviewWindow* window = window_of(11);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // The focus flag and WA_ShowWithoutActivating cover different moments: the attribute only
    // stops the window from being activated when it is shown, while the flag keeps it from taking
    // the focus later.
    EXPECT_TRUE(window->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    // The preview's own native handle, not the game's 11, is the key under which its window state
    // and thumbnail are looked up.
    const auto native = tools::clients::WindowHandle(window->winId());
    EXPECT_TRUE(preview_windows->window(native).prepared);
    EXPECT_GE(preview_windows->window(native).syncs, 1);  // before the thumbnail is registered
    EXPECT_EQ(preview_windows->window(native).movable, true);
    const auto thumbnail = thumbnails->thumbnail_of(native);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnails->source(*thumbnail), 11u);
    EXPECT_EQ(thumbnails->state(*thumbnail), platform::ThumbnailState::Showing);
    EXPECT_EQ(thumbnails->properties(*thumbnail)->destination,
              (platform::ThumbnailRect{0, 0, window->width(), window->height()}));
    // The game is 16:9: the default 360 x 202.5 stays.
    EXPECT_EQ(window->size(), QSize(360, 203));
    const auto caption = thumbnails->overlay(*thumbnail);
    EXPECT_EQ(caption.image.width(), window->width());
    EXPECT_EQ(caption.image.height(), 30);  // the strip with its outline
    EXPECT_EQ(caption.frame_width, 1);
    EXPECT_EQ(caption.frame_rgb, 0x88939Eu);  // the grey frame
    // Opening has already uploaded the caption, so later checks count from here instead of from
    // zero.
    const int uploads = thumbnails->overlay_uploads(*thumbnail);
    view_of(11)->render();
    view_of(11)->render();
    EXPECT_EQ(thumbnails->overlay_uploads(*thumbnail), uploads);

    // Becoming current: "当前 · " and the green frame, in the title bar and the caption.
    toolbox->multibox.current_client = 11;
    // The line above only sets a field; notify is what makes the views look at it.
    toolbox->notify();
    settle();
    EXPECT_TRUE(view_of(11)->is_current());
    EXPECT_EQ(window->findChild<QLabel*>("floating-preview-name")->text(), "当前 · Alpha");
    // The new text and the new frame go out in one upload, not one each.
    EXPECT_EQ(thumbnails->overlay_uploads(*thumbnail), uploads + 1);
    EXPECT_EQ(thumbnails->overlay(*thumbnail).frame_width, 2);
    EXPECT_EQ(thumbnails->overlay(*thumbnail).frame_rgb, 0x35C77Au);

    // A note with markup and "&" shows as typed.
    toolbox->multibox.window_shortcuts.notes["EVE - Alpha"] = "<b>A&B</b>";
    toolbox->notify();
    settle();
    auto* name = window->findChild<QLabel*>("floating-preview-name");
    // QLabel's default AutoText format would read the tags as rich text and show a bold A&B.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), "当前 · Alpha · <b>A&B</b>");
}

TEST_F(PreviewsTest, LockFollowsTheSharedAndOwnPermissionAndWithdrawsTheMove) {
    add_client(11, "EVE - Alpha");
    make();
    show("EVE - Alpha");
    PreviewWindow* window = window_of(11);
    ASSERT_NE(window, nullptr);
    // The lock state shows in the object name of a child widget, which is preview-unlocked or
    // preview-locked.
    EXPECT_NE(window->findChild<QWidget*>("preview-unlocked"), nullptr);
    EXPECT_EQ(window->lock_button()->toolTip(), "锁定当前小窗");
    toolbox->multibox.window_shortcuts.allow_drag = false;
    // The client has an options entry from show but no permission of its own, so the shared value
    // decides and the window locks.
    ASSERT_TRUE(update_shortcut_settings(*toolbox));
    settle();
    EXPECT_NE(window->findChild<QWidget*>("preview-locked"), nullptr);
    EXPECT_EQ(window->lock_button()->toolTip(), "解锁当前小窗");
    EXPECT_EQ(preview_windows->window(tools::clients::WindowHandle(window->winId())).movable, false);
    // The lock button flips the client's own permission.
    window->lock_button()->click();
    settle();
    // The shared permission is still off here, so the unlocked state can only come from the
    // client's own value, which takes precedence.
    EXPECT_EQ(saved_file().options.at("EVE - Alpha").allow_drag, true);
    EXPECT_NE(window->findChild<QWidget*>("preview-unlocked"), nullptr);
}

TEST_F(PreviewsTest, TheGameWindowsEndClosesThePreviewAndForgetsTheClient) {
    add_client(11, "EVE - Alpha");
    add_client(12, "EVE - Beta");
    auto s = services();
    // A short period lets the check for the game window come round within the wait below.
    s.preview_game_window_period = 5ms;
    make(std::move(s));
    show("EVE - Alpha");
    show("EVE - Beta");
    // A QPointer turns null when its window is destroyed, which makes the closing observable; a
    // raw pointer would dangle.
    QPointer<PreviewWindow> alpha = window_of(11);
    QPointer<PreviewWindow> beta = window_of(12);
    ASSERT_TRUE(alpha && beta);
    desktop->remove_window(11);
    // A handle reused by another process counts as a closed game window too.
    desktop->put_window({.handle = 12, .title = "EVE - Beta", .pid = 777});
    // Client 12 started with pid 1012 and its handle and title are unchanged, so the pid 777 alone
    // gives the reuse away.
    EXPECT_TRUE(tavrik::test::wait_until([&] { return alpha.isNull() && beta.isNull(); }));
    settle();
    EXPECT_TRUE(toolbox->multibox.preview_windows.empty());
    EXPECT_TRUE(toolbox->multibox.clients.empty());
}

TEST_F(PreviewsTest, APreviewReplacedByTheToolboxLeavesTheNewerEntryAlone) {
    add_client(11, "EVE - Alpha");
    auto s = services();
    s.preview_game_window_period = 5ms;
    make(std::move(s));
    show("EVE - Alpha");
    QPointer<PreviewWindow> old_window = window_of(11);
    // The Toolbox lost track of it and opened another.
    toolbox->multibox.preview_windows.erase(11);
    // Erasing the entry did not close the old window. With no entry under 11, this opens a second
    // window that watches the same game handle.
    show("EVE - Alpha");
    QPointer<PreviewWindow> newer = window_of(11);
    ASSERT_TRUE(newer && old_window && newer != old_window);
    desktop->remove_window(11);
    // Both windows lose the same game window and must close, including the old one the map no
    // longer lists.
    EXPECT_TRUE(tavrik::test::wait_until([&] { return old_window.isNull() && newer.isNull(); }));
    settle();
    // Only the newer preview's loop removed the entry and the row.
    EXPECT_TRUE(toolbox->multibox.preview_windows.empty());
}

TEST_F(PreviewsTest, UnavailablePicturesShowTheirReasonLoggedOncePerText) {
    add_client(11, "EVE - Alpha");
    make();
    show("EVE - Alpha");
    ClientPreview* view = view_of(11);
    ASSERT_NE(view, nullptr);
    // Capturing starts after the preview has opened, so the counts below cover only the checks
    // made here.
    log::ScopedCapture capture;
    // Handle and pid stay the same and only the title changes, which reads as a changed identity
    // and not as a closed window.
    desktop->put_window({.handle = 11, .title = "Notepad", .pid = 1011});
    EXPECT_EQ(view->check_native_preview(), ClientPreview::Check::Unavailable);
    EXPECT_EQ(view->check_native_preview(), ClientPreview::Check::Unavailable);
    EXPECT_EQ(view->error_text(), "游戏窗口身份发生变化，等待列表自动更新");
    // Two failed checks with the same text make one log line; the different text further down
    // makes the second.
    EXPECT_EQ(tavrik::test::logged(capture, "native game preview unavailable"), 1);
    settle();
    EXPECT_TRUE(view->message_label()->isVisible());
    EXPECT_EQ(view->message_label()->text(), "游戏窗口身份发生变化，等待列表自动更新");
    EXPECT_FALSE(view->native()->available);
    desktop->remove_window(11);
    EXPECT_EQ(view->check_native_preview(), ClientPreview::Check::Unavailable);
    EXPECT_EQ(view->error_text(), "游戏窗口已关闭，等待列表自动更新");
    EXPECT_EQ(tavrik::test::logged(capture, "native game preview unavailable"), 2);

    // Back again: shown once more, the message cleared.
    add_client(11, "EVE - Alpha");
    // The window is back under its old title and pid, so the same view recovers without being
    // reopened.
    EXPECT_EQ(view->check_native_preview(), ClientPreview::Check::Available);
    EXPECT_TRUE(view->native()->available);
    EXPECT_EQ(view->error_text(), std::nullopt);
    const auto thumbnail = *thumbnails->thumbnail_of(tools::clients::WindowHandle(view->window()->winId()));
    EXPECT_EQ(thumbnails->properties(thumbnail)->visible, true);

    // A failed update during a move is kept and taken by the next pass.
    thumbnails->fail_next_update("BadWindow");
    // Moving updates the thumbnail at once, so the armed failure is hit here and the warning is
    // logged before any settle.
    view->window()->move(view->window()->pos() + QPoint(5, 0));
    EXPECT_TRUE(capture.contains(log::Level::Warn, "DWM preview resize failed"));
    // The game window is fine at this point; the result comes from the failure kept during the
    // move.
    EXPECT_EQ(view->check_native_preview(), ClientPreview::Check::Unavailable);
    EXPECT_EQ(view->error_text(), "无法更新游戏预览");
}

TEST_F(PreviewsTest, TheGamesRatioChangesTheWindowOnlyBeyondAThousandth) {
    add_client(11, "EVE - Alpha");
    make();
    show("EVE - Alpha");
    ClientPreview* view = view_of(11);
    PreviewWindow* window = view->window();
    desktop->put_window({.handle = 11, .title = "EVE - Alpha", .pid = 1011, .width = 1600, .height = 899});
    view->check_native_preview();  // 16:8.99, 0.002 off
    settle();
    EXPECT_NEAR(*view->interaction().aspect_ratio, 1600.0f / 899.0f, 1e-5);
    // 1600000 / 899500 is about 1.77877 against the stored 1.77976, a difference just under 0.001.
    desktop->put_window({.handle = 11, .title = "EVE - Alpha", .pid = 1011, .width = 1600000, .height = 899500});
    // Copied by value before the check, since the check may write the same shared variable. Exact
    // equality afterwards shows that it was not written.
    const float before = *view->interaction().aspect_ratio;
    view->check_native_preview();  // 0.0005 off: kept
    EXPECT_EQ(*view->interaction().aspect_ratio, before);
    desktop->put_window({.handle = 11, .title = "EVE - Alpha", .pid = 1011, .width = 900, .height = 1600});
    view->check_native_preview();
    settle();
    EXPECT_EQ(window->size(), QSize(360, 640));  // 9:16 at the same width
    // A minimised game keeps the last ratio.
    desktop->put_window(
        {.handle = 11, .title = "EVE - Alpha", .pid = 1011, .minimized = true, .width = 10, .height = 10});
    // The reported 10 x 10 would give a ratio of 1, so a minimised window's size must not be used.
    // The picture still counts as available.
    EXPECT_EQ(view->check_native_preview(), ClientPreview::Check::Available);
    EXPECT_NEAR(*view->interaction().aspect_ratio, 0.5625f, 1e-5);
}

TEST_F(PreviewsTest, MovesAreReportedOnceAndSaved) {
    add_client(11, "EVE - Alpha");
    auto s = services();
    // With a longer interval a rectangle that follows a recent save waits in memory, and the file
    // read below could still hold the earlier one.
    s.layout_save_interval = 0ms;
    make(std::move(s));
    show("EVE - Alpha");
    PreviewWindow* window = window_of(11);
    window->move(200, 300);
    settle();
    EXPECT_EQ(saved_file().layouts.at("EVE - Alpha"), (ws::PreviewLayout{200, 300, 360, 203}));
    const auto bounds = view_of(11)->reported_bounds();
    // Reports the same rectangle twice more, once directly and once from the unmoved window;
    // neither may change what was recorded.
    view_of(11)->report_preview_bounds(*bounds);
    view_of(11)->on_preview_window_bounds();
    EXPECT_EQ(view_of(11)->reported_bounds(), bounds);
}

TEST_F(PreviewsTest, ALoginRestoresTheCharactersLayoutOnce) {
    // A bare "EVE" title means no character is chosen yet. The client then goes by a fallback key
    // built from its pid and handle, here 1050:50.
    add_client(50, "EVE");
    ws::Preferences p;
    p.layouts = {{"EVE - Alpha", {400, 300, 480, 270}}, {"EVE - Beta", {10, 10, 179.9f, 100}}};
    write_shortcuts(p);
    make();
    const std::string fallback = "EVE - 未选择角色 · 1050:50";
    show(fallback);
    ClientPreview* view = view_of(50);
    ASSERT_NE(view, nullptr);
    // No character is known, so there is no layout to apply yet and the restore stays open.
    EXPECT_TRUE(view->restore_layout_pending());
    EXPECT_EQ(view->window()->findChild<QAction*>("preview-menu-note"), nullptr);
    desktop->put_window({.handle = 50, .title = "EVE - Alpha", .pid = 1050, .width = 1600, .height = 900});
    refresh();
    EXPECT_FALSE(view->restore_layout_pending());
    // The handle and pid are unchanged, so the same window carries on under the character's key
    // and takes its stored layout.
    EXPECT_EQ(view->window()->geometry(), QRect(400, 300, 480, 270));
    EXPECT_EQ(view->display_name(), "Alpha");
    // A later change does not apply a layout again.
    desktop->put_window({.handle = 50, .title = "EVE - Beta", .pid = 1050, .width = 1600, .height = 900});
    refresh();
    // The first login used up the pending restore, so the switch to Beta leaves the geometry as it
    // was.
    EXPECT_EQ(view->window()->geometry(), QRect(400, 300, 480, 270));
}

TEST_F(PreviewsTest, TheMenuHidesThePictureAndItsItemsActLater) {
    add_client(50, "EVE");
    add_client(11, "EVE - Alpha");
    make();
    show("EVE - Alpha");
    show("EVE - 未选择角色 · 1050:50");
    PreviewWindow* window = window_of(11);
    const auto thumbnail = *thumbnails->thumbnail_of(tools::clients::WindowHandle(window->winId()));
    // A context menu event carries both a local and a global position, so the global one is
    // derived from the window.
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(100, 100), window->mapToGlobal(QPoint(100, 100)));
    QCoreApplication::sendEvent(window, &right);
    settle();
    ASSERT_TRUE(window->open_menu());
    EXPECT_TRUE(*view_of(11)->interaction().menu_open);
    EXPECT_FALSE(thumbnails->properties(thumbnail)->visible);
    // Asks the hit test directly, without the open window: even 2 pixels from the corner, the
    // answer with both flags set is the client area.
    EXPECT_EQ(client_preview::hit_test({2, 2}, {360, 203}, 1.0f, true, true), client_preview::Hit::Client);
    QAction* note = window->open_menu()->findChild<QAction*>("preview-menu-note");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isEnabled());
    window->open_menu()->close();
    settle();
    EXPECT_FALSE(*view_of(11)->interaction().menu_open);
    EXPECT_TRUE(thumbnails->properties(thumbnail)->visible);

    // The nameless client's note item is disabled; its close item works.
    PreviewWindow* nameless = window_of(50);
    QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(100, 100), nameless->mapToGlobal(QPoint(100, 100)));
    QCoreApplication::sendEvent(nameless, &again);
    EXPECT_FALSE(nameless->open_menu()->findChild<QAction*>("preview-menu-note")->isEnabled());
    // Taken before the trigger, so it can tell a closing that is put off from one that happens
    // inside the call.
    QPointer<PreviewWindow> closing = nameless;
    nameless->open_menu()->findChild<QAction*>("preview-menu-close")->trigger();
    EXPECT_TRUE(closing);  // deferred
    settle();
    EXPECT_TRUE(tavrik::test::wait_until([&] { return closing.isNull(); }));
    // Closing from the menu also switches the client's preview option off in the file, so it lasts
    // beyond this window.
    EXPECT_FALSE(saved_file().options.at("EVE - 未选择角色 · 1050:50").preview);
}

TEST_F(PreviewsTest, AClickFocusesTheClientUnlessThePressBecameADrag) {
    add_client(11, "EVE - Alpha");
    make();
    show("EVE - Alpha");
    PreviewWindow* window = window_of(11);
    // Sends a press and a release at the same point, so no drag comes between them.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(150, 120));
    settle();
    EXPECT_EQ(toolbox->multibox.current_client, 11u);
    EXPECT_EQ(desktop->activated().back(), 11u);
    const auto count = desktop->activated().size();
    *view_of(11)->interaction().dragged = true;
    // Only the release is sent, with the shared drag flag already set as a move after the press
    // would leave it. The number of activations must then stay the same.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(150, 120), window->mapToGlobal(QPointF(150, 120)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
    settle();
    EXPECT_EQ(desktop->activated().size(), count);
}

}  // namespace tavrik::ui::toolbox::test

// Live previews on Xvfb with openbox.
#include <xcb/xcb_icccm.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QWindow>

#include "../tools/fake_client/pattern.h"
#include "ui/multibox/client_preview/preview_window.h"
#include "x11_fixture.h"

namespace tavrik::test {
namespace {

bool near(QRgb pixel, int r, int g, int b, int tolerance = 12) {
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance &&
           std::abs(qBlue(pixel) - b) <= tolerance;
}

class PreviewsX11Test : public MultiboxX11Test {
protected:
    // One client with its preview on, saved at a place away from the client.
    FakeClient& client_with_preview(const std::string& name, QRectF at, bool allow_drag = true, int width = 800,
                                    int height = 600) {
        FakeClient& client = start_client("EVE - " + name, width, height);
        ws::Preferences p;
        p.options["EVE - " + name] = {true, true, allow_drag};
        p.layouts["EVE - " + name] = {float(at.x()), float(at.y()), float(at.width()), float(at.height())};
        write_shortcuts(p);
        return client;
    }
    std::vector<xcb_atom_t> states(xcb_window_t window) { return x->property_values(window, x->atom("_NET_WM_STATE")); }
    // Openbox's stacking order, bottom to top.
    std::vector<xcb_window_t> stacking() { return x->property_values(x->root(), x->atom("_NET_CLIENT_LIST_STACKING")); }
    // What happened to the last menu item clicked, for a failure message.
    int item_triggered = 0;
    bool item_enabled = false;
    std::string menu_click_report() const {
        return std::string("the item ") + (item_enabled ? "enabled" : "disabled") + ", triggered " +
               std::to_string(item_triggered) + " times; menu still open: " +
               (QApplication::activePopupWidget() != nullptr ? "yes" : "no");
    }
    // Opens the preview's context menu with the right button and clicks the item.
    void click_menu_item(QWidget* preview, const QString& text) {
        // The right click must land on the preview: wait until openbox stacks it above the rest.
        const auto native = xcb_window_t(preview->winId());
        ASSERT_TRUE(wait_until([&] {
            const auto order = stacking();
            return !order.empty() && order.back() == native;
        })) << "the preview on top of openbox's stacking order";
        // A menu opened while the program still takes in a focus change from before (the client
        // that openbox has just focused) closes again at once.
        wait_for_settled_focus();
        pointer(QEvent::MouseMove, on_screen(preview).center());
        xcb_test_fake_input(x->get(), XCB_BUTTON_PRESS, 3, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(x->get(), XCB_BUTTON_RELEASE, 3, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(x->get());
        QMenu* menu = nullptr;
        QAction* item = nullptr;
        ASSERT_TRUE(wait_until([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            item = nullptr;
            if (menu == nullptr || !menu->isVisible()) return false;
            for (QAction* action : menu->actions()) {
                if (action->text() == text) item = action;
            }
            return item != nullptr && !menu->actionGeometry(item).isEmpty();
        })) << "the context menu with "
            << text.toStdString() << " (menu open: " << (menu != nullptr) << ")";
        // Qt counts the menu as shown before the X server shows it; a click before then goes to
        // the window under it, which closes the menu.
        const auto shown = wait_until_window(
            xcb_window_t(menu->winId()), [](const wm::WindowState& s) { return s.viewable; }, "show");
        ASSERT_TRUE(shown) << shown.error().full_text();
        // The click is aimed where Qt has the item: wait until the X server has the menu there too,
        // or the press lands beside it and closes it.
        ASSERT_TRUE(wait_until([&] { return on_screen(menu) == menu->geometry(); }))
            << "the menu where Qt placed it";
        item_triggered = 0;
        item_enabled = item->isEnabled();
        QObject::connect(item, &QAction::triggered, [this] { ++item_triggered; });
        const QPoint at = menu->mapToGlobal(menu->actionGeometry(item).center());
        const auto menu_window = xcb_window_t(menu->winId());
        const QPointer<QMenu> still_open(menu);
        pointer(QEvent::MouseMove, at);
        ASSERT_TRUE(still_open) << "the menu closed before the click";
        // Press only once the X server has the menu under the pointer.
        ASSERT_TRUE(wait_until([&] {
            auto* reply = xcb_query_pointer_reply(x->get(), xcb_query_pointer(x->get(), x->root()), nullptr);
            const bool over = reply != nullptr && reply->child == menu_window;
            std::free(reply);
            return over;
        })) << "the menu under the pointer";
        pointer(QEvent::MouseButtonPress, at);
        pointer(QEvent::MouseButtonRelease, at);
    }
};

TEST_F(PreviewsX11Test, APreviewOpensAboveOutsideTheTaskbarWithoutFocusShowingTheLivePictureUnderItsCaption) {
    FakeClient& client = client_with_preview("Alpha", {1200, 100, 360, 270});
    const auto active_before = active_window();
    make();
    wait_for_clients(1);
    QWidget* preview = preview_of(client.window());
    ASSERT_NE(preview, nullptr);
    const auto native = xcb_window_t(preview->winId());
    const auto st = states(native);
    for (const char* name : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_NE(std::find(st.begin(), st.end(), x->atom(name)), st.end()) << name;
    }
    const auto hints = x->property_values(native, XCB_ATOM_WM_HINTS);
    ASSERT_GE(hints.size(), 2u);
    EXPECT_TRUE(hints[0] & XCB_ICCCM_WM_HINT_INPUT);
    EXPECT_EQ(hints[1], 0u);  // never given the input focus
    const auto normal = x->property_values(native, XCB_ATOM_WM_NORMAL_HINTS);
    ASSERT_GE(normal.size(), 15u);
    EXPECT_TRUE(normal[0] & XCB_ICCCM_SIZE_HINT_P_ASPECT);
    EXPECT_NEAR(double(normal[11]) / normal[12], 4.0 / 3.0, 1e-3);  // 4:3 like the client
    EXPECT_EQ(active_window(), active_before);

    // The client's picture fills the preview (4:3 at 360 wide: 270 high), under the
    // grey frame and the gold caption.
    const QRect shown_at = on_screen(preview);
    EXPECT_EQ(shown_at, QRect(1200, 100, 360, 270));
    // openbox focused the client when it opened: it is the client in front, and its
    // preview's frame is green and two pixels wide (grey for the others). The screen
    // is read until the preview has drawn both the live picture and that frame.
    ASSERT_TRUE(wait_until([&] { return toolbox->multibox.current_client == client.window(); }))
        << "the Toolbox does not take the focused client for the current one";
    QImage shown;
    ASSERT_TRUE(wait_until([&] {
        shown = screen(shown_at);
        const auto c = pattern_colour(2, 0);
        return near(shown.pixel(90, 200), c.r, c.g, c.b) && near(shown.pixel(1, 135), 53, 199, 122, 2);
    })) << "the preview shows "
        << std::hex << shown.pixel(90, 200) << " in the picture and " << shown.pixel(1, 135) << " in the frame";
    const auto top_right = pattern_colour(1, 0);
    EXPECT_TRUE(near(shown.pixel(270, 60), top_right.r, top_right.g, top_right.b));
    int gold = 0;
    for (int y = 1; y < 28; ++y) {
        for (int x = 36; x < 200; ++x) gold += near(shown.pixel(x, y), 255, 215, 0, 30) ? 1 : 0;
    }
    EXPECT_GT(gold, 10);
    // The lock glyph: its body's left column in gold.
    EXPECT_TRUE(near(shown.pixel(12, 16), 255, 215, 0, 30));
}

TEST_F(PreviewsX11Test, AClickBringsTheClientToTheFront) {
    FakeClient& client = client_with_preview("Alpha", {1200, 100, 360, 270});
    make();
    wait_for_clients(1);
    QWidget* preview = preview_of(client.window());
    ASSERT_NE(preview, nullptr);
    click(on_screen(preview).center());
    EXPECT_TRUE(wait_until([&] { return active_window() == client.window(); }));
    EXPECT_EQ(toolbox->multibox.current_client, client.window());
}

TEST_F(PreviewsX11Test, AFourPixelDragMovesThePreviewAndTheFileGetsItsRectangle) {
    FakeClient& client = client_with_preview("Alpha", {1200, 100, 360, 270});
    make();
    wait_for_clients(1);
    QWidget* preview = preview_of(client.window());
    ASSERT_NE(preview, nullptr);
    const QPoint start = on_screen(preview).topLeft() + QPoint(180, 150);
    pointer(QEvent::MouseMove, start);
    pointer(QEvent::MouseButtonPress, start);
    pointer(QEvent::MouseMove, start + QPoint(2, 2));  // not yet a drag
    EXPECT_EQ(preview->pos(), QPoint(1200, 100));
    // From four pixels on the window manager moves it.
    const auto dragged =
        drag_by_window_manager(x->get(), xcb_window_t(preview->winId()), start + QPoint(2, 2), QPoint(10, 5), 8);
    ASSERT_TRUE(dragged) << dragged.error().full_text();
    ASSERT_TRUE(wait_until([&] { return preview->pos().x() > 1250; })) << preview->pos().x();
    const QRect moved = root_geometry(x->get(), xcb_window_t(preview->winId()));
    EXPECT_TRUE(wait_until([&] {
        const auto layouts = saved_file().layouts;
        return layouts.contains("EVE - Alpha") &&
               layouts.at("EVE - Alpha") == ws::PreviewLayout{float(moved.x()), float(moved.y()), 360, 270};
    })) << "the saved rectangle is not the preview's ("
        << moved.x() << ", " << moved.y() << ")";
    EXPECT_EQ(preview->frameGeometry().topLeft(), moved.topLeft());
}

TEST_F(PreviewsX11Test, ALockedPreviewStaysButItsBorderResizesItAtTheClientsRatioRedrawingTheCaptionMeanwhile) {
    FakeClient& client = client_with_preview("Alpha", {1200, 100, 480, 270}, false, 1600, 900);
    make();
    wait_for_clients(1);
    QWidget* preview = preview_of(client.window());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(x->property_values(xcb_window_t(preview->winId()), x->atom("_MOTIF_WM_HINTS")).at(1) & 4, 0u);
    // The body and the top strip do not move it: the program itself sees every move
    // of the drag, none is handed to the window manager.
    for (const QPoint from : {QPoint(240, 150), QPoint(200, 14)}) {
        const QPoint start = on_screen(preview).topLeft() + from;
        pointer(QEvent::MouseMove, start);
        pointer(QEvent::MouseButtonPress, start);
        for (int step = 1; step <= 6; ++step) {
            pointer(QEvent::MouseMove, start + QPoint(step * 10, step * 10));
        }
        pointer(QEvent::MouseButtonRelease, start + QPoint(60, 60));
        EXPECT_EQ(preview->pos(), QPoint(1200, 100));
        EXPECT_EQ(root_geometry(x->get(), xcb_window_t(preview->winId())).topLeft(), QPoint(1200, 100));
    }
    // The right border widens it, and the height follows at 16:9 (the preview resizes
    // itself as the pointer moves).
    const QPoint edge = on_screen(preview).topLeft() + QPoint(478, 150);
    pointer(QEvent::MouseMove, edge);
    pointer(QEvent::MouseButtonPress, edge);
    for (int step = 1; step <= 8; ++step) pointer(QEvent::MouseMove, edge + QPoint(step * 15, 0));
    // While the border is still held, the caption's frame is drawn at the new size.
    ASSERT_TRUE(wait_until([&] { return preview->width() >= 590; })) << preview->width();
    auto frame_at_right_edge = [&] {
        const QRect shown_at = on_screen(preview);
        const QImage shown = screen(shown_at);
        const QRgb pixel = shown.pixel(shown_at.width() - 1, shown_at.height() / 2);
        return near(pixel, 136, 147, 158, 2) || near(pixel, 53, 199, 122, 2);
    };
    EXPECT_TRUE(wait_until(frame_at_right_edge))
        << "the frame at the right edge of a preview " << preview->width() << " wide";
    pointer(QEvent::MouseButtonRelease, edge + QPoint(120, 0));
    EXPECT_EQ(preview->pos(), QPoint(1200, 100));
    EXPECT_NEAR(preview->height(), preview->width() * 9.0 / 16.0, 1.0);
}

TEST_F(PreviewsX11Test, TheNoteDialogOpensAboveThePreviewsAndTakesTheKeyboard) {
    window->resize(900, 600);
    window->show();
    ASSERT_TRUE(wait_until([&] { return window->isVisible() && window->geometry().width() == 900; }));
    const auto mapped = wait_until_mapped(xcb_window_t(window->winId()));
    ASSERT_TRUE(mapped) << mapped.error().full_text();
    // The preview lies where the dialog will open: over the main window's centre, read from
    // the X server, as openbox may have placed the window where Qt has not yet learnt.
    const QPoint centre = on_screen(window.get()).center();
    FakeClient& client = client_with_preview("Alpha", {double(centre.x() - 240), double(centre.y() - 180), 480, 360});
    make();
    wait_for_clients(1);
    QWidget* preview = preview_of(client.window());
    ASSERT_NE(preview, nullptr);

    click_menu_item(preview, "备注");
    QWidget* dialog = nullptr;
    ASSERT_TRUE(wait_until([&] {
        dialog = window->findChild<QWidget*>("preview-note-dialog");
        return dialog != nullptr && dialog->isVisible();
    })) << "the note dialog; " << menu_click_report();
    // Openbox places the dialog after Qt shows it: wait for the place it gives it.
    EXPECT_TRUE(wait_until([&] { return on_screen(preview).intersects(on_screen(dialog)); }))
        << "the dialog over the preview; preview at " << on_screen(preview).x() << "," << on_screen(preview).y()
        << ", dialog at " << on_screen(dialog).x() << "," << on_screen(dialog).y();
    const auto dialog_window = xcb_window_t(dialog->winId());
    EXPECT_TRUE(wait_until([&] { return active_window() == dialog_window; }))
        << "the dialog active; active now: " << active_window().value_or(0);
    auto stacking_index = [&](xcb_window_t w) {
        const auto order = stacking();
        return std::find(order.begin(), order.end(), w) - order.begin();
    };
    const auto preview_window = xcb_window_t(preview->winId());
    EXPECT_TRUE(wait_until([&] { return stacking_index(dialog_window) > stacking_index(preview_window); }))
        << "the dialog above the preview in openbox's stacking order";
    // What the user types goes into the note.
    key({}, 'a');
    auto* input = dialog->findChild<QLineEdit*>("preview-note-input");
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(wait_until([&] { return input->text() == "a"; })) << "typed text: " << input->text().toStdString();
    key({}, kEscape);
    EXPECT_TRUE(wait_until([&] { return toolbox->multibox.hotkey_suspensions == 0; }));
}

TEST_F(PreviewsX11Test, TheClientsExitClosesItsPreviewAndItsCard) {
    FakeClient& client = client_with_preview("Alpha", {1200, 100, 360, 270});
    start_client("EVE - Beta");
    make();
    wait_for_clients(2);
    QPointer<QWidget> preview = preview_of(client.window());
    ASSERT_TRUE(preview);
    (void)client.command("exit");
    EXPECT_TRUE(wait_until([&] { return preview.isNull(); }));
    EXPECT_EQ(toolbox->multibox.clients.size(), 1u);
    EXPECT_EQ(toolbox->multibox.clients[0].title, "EVE - Beta");
}

}  // namespace
}  // namespace tavrik::test

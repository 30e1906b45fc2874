// The X11 layer on a bare X server: no window manager, so top-level windows are
// the root's children and focus is set directly.
#include <QImage>

#include <gtest/gtest.h>

#include "pattern.h"
#include "x11/x_server.h"
#include "x11_fixture.h"

namespace tavrik::test {
namespace {

using namespace tools::clients;

// The initialiser runs before main, which registers the server in time for the first test.
// GoogleTest owns and deletes the environment; the variable exists only to have the call made.
const auto* const kServer = ::testing::AddGlobalTestEnvironment(new XServerEnvironment({.window_manager = false}));

using BareServerTest = X11Test;

TEST_F(BareServerTest, ListsTheRootsChildrenAndTheClientInsideAFrame) {
    auto& zulu = start({.title = "EVE - Zulu"});
    auto& login = start({.title = "EVE"});
    // The title fits, but the process runs under another executable name, so it must be missing
    // from the result. The hidden client fits in both and is left out for not being mapped.
    auto& impostor = start({.title = "EVE - Impostor", .executable = "tavrik_fake_client"});
    auto& hidden = start({.title = "EVE - Hidden"});
    command(hidden, "hide");
    (void)impostor;

    // A frame of some window manager without EWMH: the client below it carries WM_STATE.
    xcb_connection_t* c = x->get();
    // The frame has neither title nor pid, so it can be found only by looking below it for the
    // window that carries WM_STATE.
    const xcb_window_t frame = xcb_generate_id(c);
    const xcb_window_t inner = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, x->root(), 10, 10, 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, inner, frame, 0, 20, 200, 130, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::string title = "EVE - Framed";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, inner, x->atom("_NET_WM_NAME"), x->atom("UTF8_STRING"), 8,
                        std::uint32_t(title.size()), title.data());
    // Borrowing Zulu's pid lets the inner window pass the process check and also lets listed()
    // count it as this test's own.
    const std::uint32_t pid = std::uint32_t(zulu.pid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, inner, x->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    // State 1 is NormalState, and the second value says there is no icon window.
    const std::uint32_t normal_state[2] = {1, XCB_NONE};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, inner, x->atom("WM_STATE"), x->atom("WM_STATE"), 32, 2,
                        normal_state);
    xcb_map_window(c, inner);
    xcb_map_window(c, frame);

    // What a window manager that has gone leaves behind on the root is not believed.
    const std::uint32_t stale = 0x1234567;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, x->root(), x->atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 32,
                        1, &stale);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, x->root(), x->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, 1,
                        &stale);
    // The fixture's window system has its own connection, so the round trip makes sure the server
    // has handled all of this before the listing starts.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    // The result is ordered by title, not by start: Zulu was started first and comes last.
    const std::vector<ClientWindow> expected = {
        {"EVE", login.window(), std::uint32_t(login.pid()), false},
        {"EVE - Framed", inner, pid, false},
        {"EVE - Zulu", zulu.window(), pid, false},
    };
    EXPECT_EQ(listed(), expected);

    // The root outlives the test, so the stale properties are removed before another test uses
    // this server.
    xcb_delete_property(c, x->root(), x->atom("_NET_SUPPORTING_WM_CHECK"));
    xcb_delete_property(c, x->root(), x->atom("_NET_CLIENT_LIST"));
    xcb_destroy_window(c, frame);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

TEST_F(BareServerTest, FocusSetsTheInputFocus) {
    auto& one = start({.title = "EVE - One"});
    auto& two = start({.title = "EVE - Two"});
    ASSERT_TRUE(focus_game_window(system, {"EVE - One", one.window(), std::uint32_t(one.pid()), false}));
    // No wait is needed: the focus must already have moved when focus_game_window returns.
    EXPECT_EQ(system.foreground_window(), one.window());
    ASSERT_TRUE(focus_game_window(system, {"EVE - Two", two.window(), std::uint32_t(two.pid()), false}));
    EXPECT_EQ(system.foreground_window(), two.window());
}

TEST_F(BareServerTest, CapturesACoveredClient) {
    auto& client = start({.title = "EVE - Kilo", .width = 640, .height = 400, .phase = 4});
    // The fake clients open at the top-left corner: one more covers this one.
    auto& cover = start({.title = "Cover", .width = 640, .height = 400, .phase = 200});
    (void)cover;
    auto png = capture_client_window(system, {"EVE - Kilo", client.window(), std::uint32_t(client.pid()), false});
    ASSERT_TRUE(png) << png.error().full_text();
    QImage image;
    ASSERT_TRUE(image.loadFromData(*png, "PNG"));
    ASSERT_EQ(image.size(), QSize(640, 400));
    for (int q = 0; q < 4; ++q) {
        // These are the quadrant centres of a 640 x 400 picture: x is 160 or 480, y is 100 or 300.
        const QColor got = image.pixelColor((q & 1) ? 480 : 160, (q & 2) ? 300 : 100);
        const auto want = pattern_colour(q, 4);
        // The comparison is exact because the client already has the size of the picture, so
        // nothing is scaled, and PNG loses no colour.
        EXPECT_EQ(got, QColor(want.r, want.g, want.b)) << q;
    }
}

}  // namespace
}  // namespace tavrik::test

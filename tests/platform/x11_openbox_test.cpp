// The X11 layer on a desktop with a window manager (Xvfb and openbox).
#include <gtest/gtest.h>

#include <QImage>

#include "core/log.h"
#include "pattern.h"
#include "x11/x_server.h"
#include "x11_fixture.h"

namespace tavrik::test {
namespace {

using tools::clients::ClientWindow;
using namespace tools::clients;
using platform::x11::Reply;

// Registered during static initialisation, before GoogleTest sets up its environments; here the
// server also gets a window manager, so windows can be framed, minimised and activated.
const auto* const kServer = ::testing::AddGlobalTestEnvironment(new XServerEnvironment({.window_manager = true}));

using OpenboxTest = X11Test;

TEST_F(OpenboxTest, ListsGameClientsByTitleAndProcessInOrder) {
    auto& bravo = start({.title = "EVE - Bravo"});
    auto& login = start({.title = "EVE"});
    auto& alpha = start({.title = "EVE - Alpha"});
    // The surrounding spaces must not stop the title from being recognised, yet they are kept in
    // the reported title.
    auto& online = start({.title = "  EVE Online  "});
    auto& impostor = start({.title = "EVE - Impostor", .executable = "tavrik_fake_client"});
    auto& notepad = start({.title = "Notepad"});
    auto& hidden = start({.title = "EVE - Hidden"});
    auto& mangled = start({.title = "EVE - x"});
    command(hidden, "hide");
    // A lone 0xFF is not valid UTF-8 and comes back as the replacement character, bytes EF BF BD.
    command(mangled, "title-hex 455645202d20ff41");  // "EVE - ", a stray 0xFF byte, "A"
    (void)impostor;
    (void)notepad;

    // Titles are ordered by bytes: a space comes before E, "EVE" before longer titles that begin
    // with it, and 0xEF after the letters. The last title is split into two literals because the A
    // would otherwise be read as part of the hex escape.
    const std::vector<ClientWindow> expected = {
        {"  EVE Online  ", online.window(), std::uint32_t(online.pid()), false},
        {"EVE", login.window(), std::uint32_t(login.pid()), false},
        {"EVE - Alpha", alpha.window(), std::uint32_t(alpha.pid()), false},
        {"EVE - Bravo", bravo.window(), std::uint32_t(bravo.pid()), false},
        {"EVE - \xEF\xBF\xBD"
         "A",
         mangled.window(), std::uint32_t(mangled.pid()), false},
    };
    // The window manager handles new, hidden and retitled windows in its own time, so the list is
    // polled until it settles.
    ASSERT_TRUE(wait_until([&] { return listed() == expected; })) << listed().size();

    // A login screen has no character name: its key is the fallback.
    EXPECT_EQ(client_key(expected[1]),
              "EVE - 未选择角色 · " + std::to_string(login.pid()) + ":" + std::to_string(login.window()));
    // This title names no character either, and pid and window id keep such clients apart from
    // each other.
    EXPECT_EQ(client_key(expected[0]),
              "EVE - 未选择角色 · " + std::to_string(online.pid()) + ":" + std::to_string(online.window()));
    EXPECT_EQ(client_key(expected[2]), "EVE - Alpha");

    // Minimised clients stay listed and say so.
    command(alpha, "minimize");
    ASSERT_TRUE(wait_until([&] {
        for (const auto& c : listed()) {
            if (c.hwnd == alpha.window()) return c.minimized;
        }
        return false;
    }));
}

TEST_F(OpenboxTest, FindsARecreatedOrRetitledClientAndRefusesDuplicates) {
    auto& client = start({.title = "EVE"});
    // A value recorded before the title changes, as a caller holding an older list would have.
    const ClientWindow login = value_of(client, "EVE");

    command(client, "title EVE - Charlie");
    // The window and its process still match, so the new title does not stop the client from being
    // found.
    auto found = find_client_window(system, login);
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_EQ(found->title, "EVE - Charlie");
    EXPECT_EQ(found->hwnd, login.hwnd);

    const ClientWindow charlie = *found;
    command(client, "recreate");
    // Makes sure the old handle is really out of date; otherwise the next search could succeed
    // without looking for the new window.
    ASSERT_NE(client.window(), charlie.hwnd);
    ASSERT_TRUE(wait_until([&] {
        // The recorded handle no longer fits, so the client has to be found again by its title and
        // process.
        auto again = find_client_window(system, charlie);
        return again && again->hwnd == client.window();
    }));

    command(client, "duplicate");
    // Handle 1 is neither of the two windows, which leaves title and pid to decide. Both windows
    // match those, and the search must refuse rather than pick one.
    const ClientWindow stale{"EVE - Charlie", 1, charlie.pid, false};
    ASSERT_TRUE(wait_until([&] {
        auto twice = find_client_window(system, stale);
        return !twice && twice.error().full_text() == kDuplicateTitle;
    }));
}

TEST_F(OpenboxTest, AWindowClaimedByAnotherProcessOrAGoneProcessIsNotTheClient) {
    auto& client = start({.title = "EVE - Delta"});
    auto& other = start({.title = "Other"});
    const ClientWindow delta = value_of(client, "EVE - Delta");
    ASSERT_TRUE(find_client_window(system, delta));

    // Handle and title stay the same and only the claimed pid changes, so this isolates the check
    // that the window still belongs to the recorded process.
    command(client, "pid " + std::to_string(other.pid()));
    auto moved = find_client_window(system, delta);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().full_text(), kClientGone);
    auto picture = capture_client_window(system, delta);
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error().full_text(), kClientGone);

    // Capturing starts before the listing that is expected to log.
    log::ScopedCapture logs;
    command(client, "pid 999999999");
    // The pid names no running process. Since listed() keeps only pids of this test's clients, the
    // warning is what shows that the process check was reached.
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(logs.contains(log::Level::Warn, "cannot verify EVE process"));

    // Once the client has gone, nothing names it any more.
    command(client, "pid " + std::to_string(client.pid()));
    // Leaves a null pointer in clients, which listed() would dereference, so it must not be called
    // after this. The reference named client is dead as well.
    clients.front().reset();
    ASSERT_TRUE(wait_until([&] { return !find_client_window(system, delta); }));
    EXPECT_EQ(capture_client_window(system, delta).error().full_text(), kClientGone);
    EXPECT_EQ(focus_game_window(system, delta).error().full_text(), kClientGone);
}

TEST_F(OpenboxTest, FocusMakesTheClientActiveAndRestoresItFirst) {
    auto& one = start({.title = "EVE - One"});
    auto& two = start({.title = "EVE - Two"});
    // Reads the window manager's own record of the active window, independently of what system
    // reports.
    auto active = [&] { return x->property_values(x->root(), x->atom("_NET_ACTIVE_WINDOW")); };
    ASSERT_TRUE(focus_game_window(system, value_of(one, "EVE - One")));
    // Checked without waiting, so focus_game_window has to return only after the window manager
    // has made the change.
    EXPECT_EQ(active(), std::vector<std::uint32_t>{one.window()});
    EXPECT_EQ(system.foreground_window(), one.window());
    ASSERT_TRUE(focus_game_window(system, value_of(two, "EVE - Two")));
    EXPECT_EQ(active(), std::vector<std::uint32_t>{two.window()});

    command(one, "minimize");
    // The minimised state must be in place first, or the focus call would have nothing to restore.
    ASSERT_TRUE(wait_until([&] { return system.is_minimized(one.window()); }));
    auto focused = focus_game_window(system, value_of(one, "EVE - One"));
    ASSERT_TRUE(focused) << focused.error().full_text();
    EXPECT_EQ(active(), std::vector<std::uint32_t>{one.window()});
    EXPECT_FALSE(system.is_minimized(one.window()));
}

// The colour at the centre of each quadrant of a picture.
void expect_pattern(const QImage& image, std::uint32_t phase) {
    // Samples are taken relative to the picture's size, so one check serves every scale. For 533 x
    // 400 they lie at x = 133 or 399 and y = 100 or 300.
    for (int q = 0; q < 4; ++q) {
        const int px = (q & 1) ? image.width() * 3 / 4 : image.width() / 4;
        const int py = (q & 2) ? image.height() * 3 / 4 : image.height() / 4;
        const QColor got = image.pixelColor(px, py);
        const auto want = pattern_colour(q, phase);
        // Scaling may round a channel, so 2 either way is accepted, while the alpha must be fully
        // opaque.
        EXPECT_NEAR(got.red(), want.r, 2) << "quadrant " << q;
        EXPECT_NEAR(got.green(), want.g, 2) << "quadrant " << q;
        EXPECT_NEAR(got.blue(), want.b, 2) << "quadrant " << q;
        EXPECT_EQ(got.alpha(), 255);
    }
}

TEST_F(OpenboxTest, CaptureGivesThePatternScaledIntoTheBoxEvenWhenCovered) {
    struct Case {
        int width, height, png_width, png_height;
    };
    // The picture takes the largest size that fits 640 x 400 with its shape kept. 1024 x 768 is
    // limited by height: 400 / 768 * 1024 gives 533. 320 x 200 shows that small clients are
    // enlarged, here by 2.
    const Case cases[] = {{1920, 1080, 640, 360}, {1024, 768, 533, 400}, {320, 200, 640, 400}};
    // Raised for each case, so a picture left over from the previous client would not match.
    std::uint32_t phase = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        auto& client = start({.title = "EVE - Echo", .width = c.width, .height = c.height, .phase = phase});
        auto png = capture_client_window(system, value_of(client, "EVE - Echo"));
        ASSERT_TRUE(png) << png.error().full_text();
        QImage image;
        ASSERT_TRUE(image.loadFromData(*png, "PNG"));
        EXPECT_EQ(image.size(), QSize(c.png_width, c.png_height));
        expect_pattern(image, phase);
        // Closes this client before the next one opens under the same title; the reference to it
        // ends here.
        clients.pop_back();
        ++phase;
    }

    // A window of another program lies over the client.
    auto& client = start({.title = "EVE - Echo", .width = 400, .height = 300, .phase = 9});
    // The window manager may frame and place the client, so its position on the root has to be
    // asked for to put the cover exactly over it.
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        x->get(), xcb_translate_coordinates(x->get(), client.window(), x->root(), 0, 0), nullptr));
    ASSERT_TRUE(origin);
    const xcb_window_t cover = xcb_generate_id(x->get());
    const std::uint32_t values[] = {x->screen()->white_pixel, 1};
    xcb_create_window(x->get(), XCB_COPY_FROM_PARENT, cover, x->root(), origin->dst_x, origin->dst_y, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(x->get(), cover);
    xcb_flush(x->get());
    // The client changes while it is hidden, so phase 10 can only come from its own current
    // contents: the screen there is white, and an earlier copy would show phase 9.
    command(client, "phase 10");
    auto png = capture_client_window(system, value_of(client, "EVE - Echo"));
    ASSERT_TRUE(png) << png.error().full_text();
    QImage image;
    ASSERT_TRUE(image.loadFromData(*png, "PNG"));
    expect_pattern(image, 10);
    xcb_destroy_window(x->get(), cover);
    xcb_flush(x->get());

    // A resized client is captured at its new size.
    command(client, "resize 800 200");
    png = capture_client_window(system, value_of(client, "EVE - Echo"));
    ASSERT_TRUE(png);
    ASSERT_TRUE(image.loadFromData(*png, "PNG"));
    // Width is the limit at 800 x 200: 640 / 800 = 0.8, which makes the height 160. Keeping the
    // old 400 x 300 shape would have given 533 x 400.
    EXPECT_EQ(image.size(), QSize(640, 160));
}

TEST_F(OpenboxTest, AMinimisedClientIsNotCaptured) {
    auto& client = start({.title = "EVE - Foxtrot"});
    command(client, "minimize");
    // Minimising goes through the window manager, so the capture waits until the state can be
    // seen.
    ASSERT_TRUE(wait_until([&] { return system.is_minimized(client.window()); }));
    auto png = capture_client_window(system, value_of(client, "EVE - Foxtrot"));
    ASSERT_FALSE(png);
    // The caller gets a message of its own for this case, distinct from the one for a client that
    // has gone.
    EXPECT_EQ(png.error().full_text(), kClientMinimized);
    // The facility itself refuses to read an unmapped window instead of giving black.
    auto raw = system.capture(client.window());
    ASSERT_FALSE(raw);
}

}  // namespace
}  // namespace tavrik::test

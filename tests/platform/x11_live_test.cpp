// Live thumbnails and global hotkeys on the X server of the openbox program.
#include <gtest/gtest.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include "core/error_text.h"
#include "pattern.h"
#include "platform/x11/capture.h"
#include "platform/x11/x11_hotkeys.h"
#include "platform/x11/x11_thumbnails.h"
#include "x11_fixture.h"

namespace tavrik::test {
namespace {

using platform::ThumbnailProperties;
using platform::ThumbnailState;
using platform::x11::X11HotkeyFacility;
using platform::x11::X11ThumbnailHost;

// The helpers are public because check_live_thumbnail, a free function, calls them on the test.
class LiveTest : public X11Test {
public:
    // An override-redirect window of ours at a screen position, black where nothing is drawn.
    xcb_window_t destination_at(int left, int top, int width, int height, bool mapped = true) {
        const xcb_window_t window = xcb_generate_id(x->get());
        // The values must stand in the order of their mask bits: the background pixel comes before
        // override-redirect.
        const std::uint32_t values[] = {x->screen()->black_pixel, 1};
        xcb_create_window(x->get(), XCB_COPY_FROM_PARENT, window, x->root(), std::int16_t(left), std::int16_t(top),
                          std::uint16_t(width), std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (mapped) xcb_map_window(x->get(), window);
        // Waiting for any reply makes the server finish all earlier requests of this connection,
        // so the window exists before another connection uses its id. The reply itself is not
        // needed.
        std::free(xcb_get_input_focus_reply(x->get(), xcb_get_input_focus(x->get()), nullptr));
        return window;
    }

    // Whether the window shows the pattern of `phase` in a width x height area at its corner.
    bool shows(xcb_window_t window, int width, int height, std::uint32_t phase) {
        auto image = platform::x11::capture_window(*x, window, false);
        // A failed capture counts as not shown, so a caller inside wait_until simply tries again.
        if (!image) return false;
        // Bit 0 of q selects the right half and bit 1 the lower half. For 360 x 203 the sampled
        // points are (90,50), (270,50), (90,152) and (270,152), well away from the quadrant
        // borders.
        for (int q = 0; q < 4; ++q) {
            const int px = (q & 1) ? width * 3 / 4 : width / 4;
            const int py = (q & 2) ? height * 3 / 4 : height / 4;
            // Rows are stepped by the captured window's width, not the thumbnail's. In a 400 wide
            // window, point (90,50) starts at byte (50 * 400 + 90) * 4 = 80360.
            const std::uint8_t* p = &image->pixels[(std::size_t(py) * image->width + std::size_t(px)) * 4];
            const auto want = pattern_colour(q, phase);
            // Scaling can shift a colour slightly, so each channel may differ by 2.
            if (std::abs(p[0] - want.r) > 2 || std::abs(p[1] - want.g) > 2 || std::abs(p[2] - want.b) > 2) return false;
        }
        return true;
    }

    std::pair<int, int> origin_of(xcb_window_t window) {
        // A window manager may have put the window inside a frame, which makes its own geometry
        // relative to that frame. Translating its corner to the root gives the screen position; a
        // failed request gives 0,0.
        platform::x11::Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            x->get(), xcb_translate_coordinates(x->get(), window, x->root(), 0, 0), nullptr));
        return origin ? std::pair{int(origin->dst_x), int(origin->dst_y)} : std::pair{0, 0};
    }
};

// Runs the same life cycle for the live and the polling host. The client must already draw
// first_phase; later steps use the next two phases, so an old picture cannot satisfy a wait for a
// new one. A failed ASSERT leaves only this function, not the calling test.
void check_live_thumbnail(LiveTest& test, X11ThumbnailHost& host, FakeClient& client, xcb_window_t destination,
                          std::uint32_t first_phase) {
    auto id = host.register_thumbnail(destination, client.window());
    ASSERT_TRUE(id) << id.error().full_text();
    // Registering alone shows nothing: the thumbnail stays hidden until an update gives it an area
    // and makes it visible.
    EXPECT_EQ(host.state(*id), ThumbnailState::Hidden);
    ASSERT_TRUE(host.update_thumbnail(*id, ThumbnailProperties{{0, 0, 360, 203}, true}));
    EXPECT_EQ(host.state(*id), ThumbnailState::Showing);
    ASSERT_TRUE(wait_until([&] { return test.shows(destination, 360, 203, first_phase); }));

    // The thumbnail follows what the client draws.
    ASSERT_TRUE(client.command("phase " + std::to_string(first_phase + 1)));
    ASSERT_TRUE(wait_until([&] { return test.shows(destination, 360, 203, first_phase + 1); }));
    // One frame for the first picture and at least one more for the changed phase.
    EXPECT_GE(host.frames_drawn(*id), 2u);

    // Hidden, it draws nothing; shown at another size, it fills that size.
    ASSERT_TRUE(host.update_thumbnail(*id, ThumbnailProperties{{0, 0, 360, 203}, false}));
    EXPECT_EQ(host.state(*id), ThumbnailState::Hidden);
    ASSERT_TRUE(wait_until([&] { return !test.shows(destination, 360, 203, first_phase + 1); }));
    ASSERT_TRUE(host.update_thumbnail(*id, ThumbnailProperties{{0, 0, 200, 150}, true}));
    // The smaller size is really tested: the right-hand samples lie at x = 150, which would still
    // be in the left half of a picture 360 wide.
    ASSERT_TRUE(wait_until([&] { return test.shows(destination, 200, 150, first_phase + 1); }));

    // A minimised client is unavailable and not drawn as black; restored, it shows again.
    ASSERT_TRUE(client.command("minimize"));
    ASSERT_TRUE(wait_until([&] { return host.state(*id) == ThumbnailState::Unavailable; }));
    ASSERT_TRUE(client.command("restore"));
    // The phase changes before the thumbnail is awaited, so the last check cannot pass on a
    // picture kept from before the client was minimised.
    ASSERT_TRUE(client.command("phase " + std::to_string(first_phase + 2)));
    ASSERT_TRUE(wait_until([&] { return host.state(*id) == ThumbnailState::Showing; }));
    ASSERT_TRUE(wait_until([&] { return test.shows(destination, 200, 150, first_phase + 2); }));

    host.unregister_thumbnail(*id);
    // An id that is no longer registered reads as Unavailable rather than failing.
    EXPECT_EQ(host.state(*id), ThumbnailState::Unavailable);
    host.unregister_thumbnail(*id);  // a second time does nothing
}

TEST_F(LiveTest, ThumbnailIsDrawnByTheServerAndFollowsTheClientEvenWhenCovered) {
    auto& client = start({.title = "EVE - Lima", .width = 1920, .height = 1080, .phase = 1});
    auto host = X11ThumbnailHost::create({});
    ASSERT_TRUE(host) << host.error().full_text();
    // Without this check the test could pass through the polling fallback and prove nothing about
    // drawing by the server.
    ASSERT_TRUE((*host)->live());
    // Our preview window lies over the client it shows.
    const auto [left, top] = origin_of(client.window());
    // The destination lies 100 pixels inside the client and hides part of it. A host that copied
    // from the screen would pick up its own preview instead of the client's picture.
    const xcb_window_t destination = destination_at(left + 100, top + 100, 400, 300);
    check_live_thumbnail(*this, **host, client, destination, 1);

    // A client that goes away leaves an unavailable thumbnail, not an error.
    auto id = (*host)->register_thumbnail(destination, client.window());
    ASSERT_TRUE(id);
    ASSERT_TRUE((*host)->update_thumbnail(*id, ThumbnailProperties{{0, 0, 360, 203}, true}));
    // Destroys the fake client, so the reference named client must not be used from here on.
    clients.clear();
    ASSERT_TRUE(wait_until([&] { return (*host)->state(*id) == ThumbnailState::Unavailable; }));
    // A source that does not exist at registration is an error, unlike one that disappears
    // afterwards, which only changes the state.
    EXPECT_FALSE((*host)->register_thumbnail(destination, 0x7FFFFFF));
}

// A preview is set up before the window manager puts its window on screen, and a
// client that does not draw gives no damage to repaint from: what was drawn into
// the unmapped window is gone, and the picture must come back on exposure alone.
TEST_F(LiveTest, AThumbnailSetUpBeforeItsWindowIsMappedShowsOnceItIsAndAfterBeingHidden) {
    auto& client = start({.title = "EVE - Oscar", .width = 800, .height = 450, .phase = 5});
    auto host = X11ThumbnailHost::create({});
    ASSERT_TRUE(host) << host.error().full_text();
    ASSERT_TRUE((*host)->live());
    const xcb_window_t destination = destination_at(1500, 100, 400, 300, false);
    auto id = (*host)->register_thumbnail(destination, client.window());
    ASSERT_TRUE(id) << id.error().full_text();
    ASSERT_TRUE((*host)->update_thumbnail(*id, ThumbnailProperties{{0, 0, 360, 203}, true}));
    // Kept for the failure message only, to tell frames drawn before mapping from those drawn
    // after it.
    const std::uint64_t drawn_unmapped = (*host)->frames_drawn(*id);
    // The second pass repeats the check after an unmap, which discards the contents just as the
    // first, unmapped drawing was lost.
    for (const char* step : {"first mapped", "mapped again"}) {
        xcb_map_window(x->get(), destination);
        xcb_flush(x->get());
        // Nothing else happens meanwhile: the host only hears of the exposure when it reads its events.
        const bool shown = wait_until([&] {
            (void)(*host)->state(*id);
            // The client stays at phase 5 throughout, so no change of its picture can trigger the
            // repaint.
            return shows(destination, 360, 203, 5);
        });
        ASSERT_TRUE(shown) << "the destination, " << step << ", does not show the client's picture; the host drew "
                           << (*host)->frames_drawn(*id) << " frames, " << drawn_unmapped << " of them unmapped";
        // Mapping a window that is already mapped has no effect, so without this step the second
        // pass would cause no exposure.
        xcb_unmap_window(x->get(), destination);
        std::free(xcb_get_input_focus_reply(x->get(), xcb_get_input_focus(x->get()), nullptr));
    }
}

TEST_F(LiveTest, ClicksOnTheThumbnailReachTheDestinationWindow) {
    auto& client = start({.title = "EVE - November", .width = 640, .height = 400});
    auto host = X11ThumbnailHost::create({});
    ASSERT_TRUE(host);
    const xcb_window_t destination = destination_at(1800, 100, 400, 300);
    // Event masks belong to the connection that sets them, so presses on the destination are
    // delivered to x, which is polled below.
    const std::uint32_t mask[] = {XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_change_window_attributes(x->get(), destination, XCB_CW_EVENT_MASK, mask);
    auto id = (*host)->register_thumbnail(destination, client.window());
    ASSERT_TRUE(id);
    ASSERT_TRUE((*host)->update_thumbnail(*id, ThumbnailProperties{{0, 0, 360, 203}, true}));
    // The click is sent only once the picture is up, so it lands on a thumbnail that is really
    // being shown.
    ASSERT_TRUE(wait_until([&] { return shows(destination, 360, 203, 0); }));

    // The pointer goes to root position (1900,150). With the destination's corner at (1800,100),
    // the press must report (100,50) inside it.
    xcb_test_fake_input(x->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x->root(), 1900, 150, 0);
    xcb_test_fake_input(x->get(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(x->get(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(x->get());
    bool clicked = false;
    ASSERT_TRUE(wait_until([&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x->get())) {
            // The top bit of the type marks events sent by another client; masking it leaves the
            // plain event number.
            if ((event->response_type & 0x7F) == XCB_BUTTON_PRESS) {
                const auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
                // The result is accumulated outside the lambda, so a match stays true when later
                // events or later polls bring something else.
                clicked |= press->event == destination && press->event_x == 100 && press->event_y == 50;
            }
            std::free(event);
        }
        return clicked;
    }));
}

TEST_F(LiveTest, ThumbnailFallsBackToReadingTheClientPeriodically) {
    auto& client = start({.title = "EVE - Mike", .width = 1280, .height = 720, .phase = 20});
    // Forcing the fallback makes the test independent of what the server supports, and the 20 ms
    // interval keeps the waits below short.
    auto host = X11ThumbnailHost::create({.force_polling = true, .polling_interval_ms = 20});
    ASSERT_TRUE(host) << host.error().full_text();
    ASSERT_FALSE((*host)->live());
    const xcb_window_t destination = destination_at(1500, 900, 400, 300);
    // Polling must pass through the same states and pictures as the live host; only the way
    // changes are noticed differs.
    check_live_thumbnail(*this, **host, client, destination, 20);
}

class HotkeyTest : public LiveTest {
protected:
    void SetUp() override {
        // The base opens x, and the key symbols are read through it, so this call has to come
        // first.
        LiveTest::SetUp();
        symbols = xcb_key_symbols_alloc(x->get());
    }
    void TearDown() override { xcb_key_symbols_free(symbols); }

    xcb_keycode_t keycode(std::uint32_t keysym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        // A keysym may sit on several keys, of which the first is used. A keysym on no key gives a
        // null list and so keycode 0.
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        return code;
    }
    void key(std::uint32_t keysym, bool press) {
        xcb_test_fake_input(x->get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode(keysym), XCB_CURRENT_TIME,
                            x->root(), 0, 0, 0);
        // The round trip makes the server handle this key before the next step, which keeps
        // presses and releases apart from requests made on other connections.
        std::free(xcb_get_input_focus_reply(x->get(), xcb_get_input_focus(x->get()), nullptr));
    }
    // Takes the facility's events until `count` have arrived and at least `observe_ms`
    // have passed (a time in which events beyond those expected would show up).
    std::vector<platform::HotkeyEvent> drain(X11HotkeyFacility& facility, std::size_t count, int observe_ms = 0) {
        // Events beyond count are returned too, so comparing the whole vector also catches surplus
        // ones.
        std::vector<platform::HotkeyEvent> events;
        // The loop ends only when both conditions hold: drain(facility, 1, 900) watches for the
        // full 900 ms even if its event comes at once, while the default of 0 has expired from the
        // start.
        QDeadlineTimer observed(observe_ms);
        const bool arrived = wait_until([&] {
            while (auto event = facility.take_event()) events.push_back(*event);
            return events.size() >= count && observed.hasExpired();
        });
        EXPECT_TRUE(arrived) << "awaited " << count << " hotkey events, got " << events.size();
        return events;
    }
    // A grab by another program; true when the server granted it.
    bool grab_elsewhere(platform::x11::Connection& other, xcb_keycode_t code, std::uint16_t modifiers) {
        // A checked request reports its outcome, and 0 means no error. The server refuses a grab
        // when another client already holds the same key with the same modifiers.
        return other.check(xcb_grab_key_checked(other.get(), 1, other.root(), modifiers, code, XCB_GRAB_MODE_ASYNC,
                                                XCB_GRAB_MODE_ASYNC)) == 0;
    }

    xcb_key_symbols_t* symbols = nullptr;
    // These are keysyms for key(), and inside the fixture they hide the modifier flags of the same
    // name, which is why hotkeys are written with platform::kControl. Letters need no constant,
    // since the keysym of 'k' equals its character code.
    static constexpr std::uint32_t kControl = 0xffe3, kAlt = 0xffe9, kCapsLock = 0xffe5;
};

TEST_F(HotkeyTest, AHeldHotkeyArrivesOnceAndItsReleaseOnce) {
    auto facility = X11HotkeyFacility::create();
    ASSERT_TRUE(facility) << facility.error().full_text();
    // With this on, the server sends no release between the repeats of a held key, so a real
    // release can be told from a repeat.
    EXPECT_TRUE((*facility)->detectable_auto_repeat());
    const platform::Hotkey hotkey{platform::kControl | platform::kAlt, "KeyK"};
    // The id 7 is chosen by the caller and comes back in each event of this hotkey.
    ASSERT_TRUE((*facility)->register_hotkey(7, hotkey));

    // The modifiers go down first, because the grab is matched against the modifiers held at the
    // moment K is pressed.
    key(kControl, true);
    key(kAlt, true);
    key('k', true);
    // Held past the server's auto-repeat delay, repeats would show up here.
    EXPECT_EQ(drain(**facility, 1, 900), (std::vector<platform::HotkeyEvent>{{7, true}}));
    // K is released before the modifiers, and only its release is reported; letting go of Control
    // and Alt adds no event.
    key('k', false);
    key(kAlt, false);
    key(kControl, false);
    EXPECT_EQ(drain(**facility, 1), (std::vector<platform::HotkeyEvent>{{7, false}}));

    // With CapsLock on the combination still works; other keys do nothing.
    key(kCapsLock, true);
    // One press and release turns the lock on. Grabs match modifiers exactly, so the active lock
    // would defeat a registration that held only Control and Alt.
    key(kCapsLock, false);
    key(kControl, true);
    key(kAlt, true);
    key('k', true);
    key('k', false);
    // J is pressed with the same modifiers, so a grab wider than the one key would show up as
    // extra events.
    key('j', true);
    key('j', false);
    key(kAlt, false);
    key(kControl, false);
    // Toggles the lock back off, since its state belongs to the server and would carry over into
    // later tests.
    key(kCapsLock, true);
    key(kCapsLock, false);
    EXPECT_EQ(drain(**facility, 2), (std::vector<platform::HotkeyEvent>{{7, true}, {7, false}}));

    // Unregistered, the combination is free for others.
    ASSERT_TRUE((*facility)->unregister_hotkey(7));
    auto other = platform::x11::Connection::open();
    ASSERT_TRUE(other);
    // The server itself is the witness: it would refuse this grab if the facility still held K
    // with Control and Alt.
    EXPECT_TRUE(grab_elsewhere(**other, keycode('k'), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    // Unregistering an id that is no longer registered is an error, not a silent success.
    EXPECT_EQ((*facility)->unregister_hotkey(7).error().full_text(), "Failed to unregister hotkey: id 7");
}

TEST_F(HotkeyTest, ACombinationHeldElsewhereIsRefusedWithoutLeavingGrabsBehind) {
    auto facility = X11HotkeyFacility::create();
    ASSERT_TRUE(facility);
    auto holder = platform::x11::Connection::open();
    ASSERT_TRUE(holder);
    // The other program holds only the NumLock (Mod2) variant: the plain one would be granted to us.
    const xcb_keycode_t j = keycode('j');
    ASSERT_TRUE(grab_elsewhere(**holder, j, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2));

    // One refused lock variant fails the whole registration, as the hotkey would otherwise stop
    // working whenever that lock is on.
    auto refused = (*facility)->register_hotkey(1, {platform::kControl | platform::kAlt, "KeyJ"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(), "HotKey already registered: control+alt+KeyJ");
    EXPECT_EQ(cause_text(refused.error()), "快捷键已被其他程序占用");
    auto third = platform::x11::Connection::open();
    ASSERT_TRUE(third);
    // A third connection can take the plain variant, so whatever the failed registration had been
    // granted was given back.
    EXPECT_TRUE(grab_elsewhere(**third, j, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));

    const platform::Hotkey f5{0, "F5"};
    ASSERT_TRUE((*facility)->register_hotkey(2, f5));
    // The same key under another id is refused as well. The message matches that of a foreign
    // grab, but the cause stays Unknown, so the user is not told that another program holds it.
    const auto ours = (*facility)->register_hotkey(3, f5);
    EXPECT_EQ(ours.error().full_text(), "HotKey already registered: F5");
    EXPECT_EQ(ours.error().cause(), ErrorCause::Unknown) << "held by this program, not another";
    // An id in use cannot be given a second combination; the message names the new one, not the F5
    // it already stands for.
    EXPECT_EQ((*facility)->register_hotkey(2, {platform::kShift, "F6"}).error().full_text(),
              "HotKey already registered: shift+F6");
    // A key the keyboard lacks fails with its own message and cause, so it cannot be mistaken for
    // a conflict.
    const auto unknown = (*facility)->register_hotkey(4, {platform::kSuper, "F25"});
    EXPECT_EQ(unknown.error().full_text(), "Unknown VKCode for F25");
    EXPECT_EQ(cause_text(unknown.error()), "当前键盘没有这个按键");
}

}  // namespace
}  // namespace tavrik::test

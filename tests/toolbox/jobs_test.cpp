/*
 * Checks the Toolbox's background work: expiry of alerts, log polling, the client list refresh and
 * thumbnail capture. Most tests call make() and settle() to get the startup work out of the way,
 * set state by hand, run one pass and look at the result. The in-flight flags go up when a job
 * starts and come down when its completion is delivered by the event loop, so they are checked
 * before settle() to see a start and after it to see the end. Only the last test lets the real
 * timers run.
 */
#include "fixture.h"
#include "ui/toolbox/helpers.h"

namespace tavrik::ui::toolbox::test {

namespace {

// The id set here is what key() returns, which lets a test tell which alerts survived.
IntelAlert alert_raised(Clock::WallTime at, const std::string& key) {
    IntelAlert alert;
    alert.message.id = key;
    alert.system = "Jita";
    alert.raised_at = at;
    return alert;
}

QImage picture(QRgb colour) {
    QImage image(4, 2, QImage::Format_RGBA8888);
    // A QImage of a given size starts with uninitialised pixels, so it has to be filled before any
    // are compared.
    image.fill(QColor::fromRgb(colour));
    return image;
}

}  // namespace

TEST_F(ToolboxTest, AlertsLiveOneHundredAndEightyWholeSecondsAndTheClockIsReadOnlyForAlerts) {
    Toolbox& t = make();
    settle();
    // Startup may have read the clock, so counting begins after it; with no alerts, the tick must
    // add nothing.
    clock->reads = 0;
    toolbox_tick(t, 1);
    EXPECT_EQ(clock->reads, 0);

    const auto start = clock->now();
    t.intel.intel_alerts = {alert_raised(start, "a"), alert_raised(start + 1s, "b"), alert_raised(start + 500ms, "c")};
    // Age is cut to whole seconds and must stay below 180: "a" at 180 goes, while "c" at 179.5
    // counts as 179 and stays. Rounding to the nearest second would lose "c".
    clock->clock.advance(180s);  // ages 180, 179, 179.5
    QSignalSpy redraws(&t, &Toolbox::changed);
    toolbox_tick(t, 1);
    settle();
    ASSERT_EQ(t.intel.intel_alerts.size(), 2u);
    EXPECT_EQ(t.intel.intel_alerts[0].key(), "b");
    EXPECT_EQ(t.intel.intel_alerts[1].key(), "c");
    EXPECT_GE(redraws.count(), 1);
}

TEST_F(ToolboxTest, TheTickPollsWhileListeningOrOnTheChatPagesWhenLogsAreNotBlank) {
    Toolbox& t = make();
    settle();
    // Listening polls on any page here, even with a blank folder. Without it, both a chat page and
    // a folder that is not just whitespace are needed.
    const struct {
        ToolPage page;
        bool listening;
        const char* logs;
        bool polls;
    } cases[] = {
        {ToolPage::LocalWarning, true, "", true},          {ToolPage::Multibox, true, "/logs", true},
        {ToolPage::ChatTranslation, false, "/logs", true}, {ToolPage::ChannelIntel, false, " /logs ", true},
        {ToolPage::ChannelIntel, false, "", false},        {ToolPage::ChatTranslation, false, " \t ", false},
        {ToolPage::Multibox, false, "/logs", false},       {ToolPage::Settings, false, "/logs", false},
    };
    for (const auto& c : cases) {
        calls->polls.clear();
        t.page = c.page;
        t.intel.channel_monitor.reset();
        if (c.listening) t.intel.channel_monitor.emplace();
        t.input(InputName::Logs).set_text(c.logs);
        toolbox_tick(t, 5);
        if (c.polls) {
            // The tick neither starts listening nor reports errors, hence false for both.
            EXPECT_EQ(calls->polls, (std::vector<std::pair<bool, bool>>{{false, false}})) << int(c.page) << c.logs;
        } else {
            EXPECT_TRUE(calls->polls.empty()) << int(c.page) << c.logs;
        }
    }
}

TEST_F(ToolboxTest, OneRefreshAtATimeAndNoneInDemoMode) {
    add_client(1, "One");
    Toolbox& t = make();
    settle();
    ASSERT_EQ(t.multibox.clients.size(), 1u);  // the deferred first refresh

    // With one client on the desktop a refresh looks up one process, so the difference counts the
    // refreshes that ran.
    const int lookups = desktop->process_lookups();
    refresh_client_list(t);
    EXPECT_TRUE(t.multibox.refresh_in_flight);
    refresh_client_list(t);  // still in flight: nothing
    toolbox_tick(t, 1);      // nor from the tick
    // This waits for the job without running the event loop, so any second job would have added
    // its lookup before the count is compared.
    pool.waitForDone();
    EXPECT_EQ(desktop->process_lookups() - lookups, 1);
    settle();
    EXPECT_FALSE(t.multibox.refresh_in_flight);

    t.multibox.demo_mode = true;
    refresh_client_list(t);
    EXPECT_FALSE(t.multibox.refresh_in_flight);
    // A client, the multibox page and counter 0 are what a capture needs, so only demo mode can be
    // holding it back.
    t.multibox.clients = {ClientWindow{"EVE - One", 1, 1001, false}};
    t.page = ToolPage::Multibox;
    toolbox_tick(t, 0);
    EXPECT_FALSE(t.multibox.capture_in_flight);
}

TEST_F(ToolboxTest, ARepeatedRefreshFailureIsShownOnceUntilASuccess) {
    Toolbox& t = make();
    settle();
    // Each refresh is settled, since one started while another is in flight would be ignored.
    auto refresh = [&] {
        refresh_client_list(t);
        settle();
    };
    desktop->set_enumeration_error("boom");
    refresh();
    refresh();
    ASSERT_EQ(toast_texts().size(), 1u);
    EXPECT_EQ(toast_texts()[0], "无法枚举游戏窗口");
    // A different error counts as new and is shown, although the first toast's text does not
    // contain the error itself.
    desktop->set_enumeration_error("bang");
    refresh();
    EXPECT_EQ(toast_texts().size(), 2u);
    desktop->set_enumeration_error(std::nullopt);
    refresh();
    EXPECT_FALSE(t.multibox.client_list_error.has_value());
    // The success cleared the remembered error, so the same "bang" is news again: the third toast.
    desktop->set_enumeration_error("bang");
    refresh();
    EXPECT_EQ(toast_texts().size(), 3u);
}

TEST_F(ToolboxTest, TheTickCapturesOnItsThirtiethPassOnTheMultiboxPageOnlyTheFirstTwelve) {
    for (std::uint32_t i = 1; i <= 15; ++i) add_client(i, "Pilot " + std::to_string(100 + i));
    Toolbox& t = make();
    settle();
    ASSERT_EQ(t.multibox.clients.size(), 15u);
    // The counter wraps at 30, so thirty passes bring it from 0 back to 0. Settling after each
    // pass keeps a refresh from one pass out of the next one's check.
    for (int pass = 1; pass <= 30; ++pass) {  // off the multibox page, the 30th pass too
        toolbox_tick_loop_pass(t);
        EXPECT_FALSE(t.multibox.capture_in_flight) << pass;
        settle();
    }
    EXPECT_EQ(t.tick_counter, 0);
    // With a picture already there, refreshes on the multibox page do not capture.
    t.multibox.thumbnails[1] = picture(qRgb(1, 2, 3));
    // Without the picture set above, a finished refresh would find the page empty and capture
    // before the 30th pass.
    t.page = ToolPage::Multibox;
    for (int pass = 1; pass < 30; ++pass) {
        toolbox_tick_loop_pass(t);
        EXPECT_FALSE(t.multibox.capture_in_flight) << pass;
        settle();
    }
    EXPECT_EQ(t.tick_counter, 29);
    toolbox_tick_loop_pass(t);  // the 30th: counter 0
    EXPECT_EQ(t.tick_counter, 0);
    EXPECT_TRUE(t.multibox.capture_in_flight);
    settle();
    // Clients 13 to 15 get no picture. The 4 by 2 picture set for client 1 is replaced too, as the
    // size check below shows: the 320 by 200 windows come out at 640 by 400.
    ASSERT_EQ(t.multibox.thumbnails.size(), 12u);
    for (std::uint32_t i = 1; i <= 12; ++i) {
        ASSERT_TRUE(t.multibox.thumbnails.contains(i)) << i;
        EXPECT_EQ(t.multibox.thumbnails[i].size(), QSize(640, 400));
    }
}

TEST_F(ToolboxTest, ACaptureKeepsTheLastImageOnErrorAndDropsVanishedClients) {
    Toolbox& t = make();
    settle();
    const ClientWindow one{"EVE - One", 1, 11, false};
    const ClientWindow two{"EVE - Two", 2, 12, false};
    t.multibox.clients = {one, two};
    // The results are handed in directly, as a finished job would, so the flag that starting a job
    // sets is raised by hand.
    t.multibox.capture_in_flight = true;
    apply_thumbnail_capture(
        t, {{one, picture(qRgb(255, 0, 0))}, {two, std::string("游戏窗口已最小化，请还原游戏后查看预览")}});
    EXPECT_FALSE(t.multibox.capture_in_flight);
    EXPECT_EQ(t.multibox.thumbnails[1].pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(t.multibox.thumbnail_errors[2], "游戏窗口已最小化，请还原游戏后查看预览");

    // An error keeps the last image; a success clears the error; a client whose title
    // changed while the job ran is dropped.
    const ClientWindow renamed{"EVE - Other", 1, 11, false};
    apply_thumbnail_capture(t, {{one, std::string("EVE 窗口已关闭或身份发生变化，等待列表自动更新")},
                                {two, picture(qRgb(0, 255, 0))},
                                {renamed, picture(qRgb(0, 0, 255))}});
    // Still red: the error for client 1 left the image alone, and the blue one was refused.
    // Matching by handle and pid alone would have let the blue image in, since only the title
    // differs.
    EXPECT_EQ(t.multibox.thumbnails[1].pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(t.multibox.thumbnail_errors[1], "EVE 窗口已关闭或身份发生变化，等待列表自动更新");
    EXPECT_EQ(t.multibox.thumbnails[2].pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_FALSE(t.multibox.thumbnail_errors.contains(2));

    // A capture finishing in demo mode changes nothing but its flag.
    t.multibox.demo_mode = true;
    t.multibox.capture_in_flight = true;
    apply_thumbnail_capture(t, {{two, picture(qRgb(9, 9, 9))}});
    EXPECT_FALSE(t.multibox.capture_in_flight);
    EXPECT_EQ(t.multibox.thumbnails[2].pixel(0, 0), qRgb(0, 255, 0));
}

TEST_F(ToolboxTest, ARefreshDropsTheThumbnailsOfClosedClientsAndRecapturesAnEmptyMultiboxPage) {
    add_client(1, "One");
    add_client(2, "Two");
    Toolbox& t = make();
    settle();
    t.page = ToolPage::Multibox;
    // Captures directly, without waiting for a tick, so that both clients have a picture to lose.
    capture_client_thumbnails(t);
    settle();
    ASSERT_EQ(t.multibox.thumbnails.size(), 2u);

    desktop->remove_window(2);
    refresh_client_list(t);
    settle();
    EXPECT_EQ(t.multibox.clients.size(), 1u);
    EXPECT_TRUE(t.multibox.thumbnails.contains(1));
    EXPECT_FALSE(t.multibox.thumbnails.contains(2));

    // With no picture left, the completion on the multibox page captures at once.
    desktop->remove_window(1);
    add_client(3, "Three");
    refresh_client_list(t);
    settle();
    ASSERT_EQ(t.multibox.thumbnails.size(), 1u);
    EXPECT_TRUE(t.multibox.thumbnails.contains(3));
    // Three refreshes have completed by now, the deferred one at startup and the two above; each
    // is expected to open previews.
    EXPECT_GE(calls->open_previews, 3);
}

TEST_F(ToolboxTest, TheLoopsRunTheirPassesOnTheirTimers) {
    auto s = services();
    s.tick_period = 10ms;
    s.hotkey_pump_period = 5ms;
    Toolbox& t = make(std::move(s));
    // These are lower bounds because timers may fire late. The counter wraps, so it is polled
    // together with the shortcut count until both hold at once.
    ASSERT_TRUE(tavrik::test::wait_until([&] { return calls->handle_shortcut >= 3 && t.tick_counter >= 2; }));
}

}  // namespace tavrik::ui::toolbox::test

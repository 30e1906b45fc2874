/*
 * Drives the global hotkey code against a fake facility and a fake desktop. HotkeysTest changes
 * the wanted preferences, calls apply_global_hotkeys and compares the facility's call log, its
 * registered set and the multibox's target map, which have to agree after success, failure and
 * suspension. SwitchingTest goes on from there: it queues key events, runs handle_window_shortcut,
 * lets the event loop settle, and reads which client is current and which window was activated
 * last. The state under test lives in toolbox->multibox, so make() has to run before a test
 * touches it.
 */
#include "ui/multibox/hotkeys.h"

#include "fixture.h"
#include "multibox/log_count.h"
#include "ui/multibox/shortcut_settings.h"

namespace tavrik::ui::toolbox::test {

using namespace toolbox_shortcuts;
using Kind = ws::ShortcutTarget::Kind;

class HotkeysTest : public MultiboxTest {};

TEST_F(HotkeysTest, StartRegistersTheSavedHotkeysAndReappliesNothingThatIsUnchanged) {
    make();
    ASSERT_NE(hotkeys, nullptr);
    // A "+" entry is a registration. The calls are expected in ascending id order, and the test
    // does not assume which of the two combinations has the smaller id, hence min and max.
    EXPECT_EQ(hotkeys->calls(), (std::vector<std::string>{
                                    "+" + std::to_string(std::min(id("Ctrl+Alt+PageDown"), id("Ctrl+Alt+Space"))),
                                    "+" + std::to_string(std::max(id("Ctrl+Alt+PageDown"), id("Ctrl+Alt+Space")))}));
    // A leftover held id. Even an apply that changes no registration has to clear it, since a
    // hotkey still counted as held would have its next press ignored.
    toolbox->multibox.pressed_hotkeys.insert(5);
    ASSERT_TRUE(apply_global_hotkeys(*toolbox, toolbox->multibox.saved_window_shortcuts));
    EXPECT_EQ(hotkeys->calls().size(), 2u);  // no system call for an equal set
    EXPECT_TRUE(toolbox->multibox.pressed_hotkeys.empty());
}

TEST_F(HotkeysTest, NoHotkeyAnywhereNeverCreatesTheFacility) {
    ws::Preferences p;
    // All three sources of hotkeys are emptied: the cycle key, the previews key and the client's
    // own text. One text left over would be enough to need the facility.
    p.next.clear();
    p.previews.clear();
    p.clients = {{"EVE - A", ""}};
    write_shortcuts(p);
    make();
    EXPECT_EQ(facilities_created, 0);
    EXPECT_TRUE(toolbox->multibox.hotkey_targets.empty());
}

TEST_F(HotkeysTest, ATakenCombinationLeavesThePreviousSetRegistered) {
    make();
    const auto before = hotkeys->registered();
    hotkeys->hold_elsewhere(hotkey("F9"));
    ws::Preferences wanted = toolbox->multibox.saved_window_shortcuts;
    // Two new client hotkeys, of which the second is taken. The failure therefore comes when the
    // set is already partly changed, which is the case the rollback exists for.
    wanted.clients = {{"EVE - A", "Ctrl+F1"}, {"EVE - B", "F9"}};
    auto applied = apply_global_hotkeys(*toolbox, wanted);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(), "快捷键无法注册 · F9：快捷键已被其他程序占用");
    EXPECT_EQ(hotkeys->registered(), before);  // Ctrl+F1, registered first, was undone
    // The target map still describes the two old hotkeys. If it had moved on to the wanted set,
    // presses of the registered ids would find no target.
    EXPECT_EQ(toolbox->multibox.hotkey_targets.size(), 2u);

    // A new cycle key held by the window manager: the library's English stays in the log.
    hotkeys->hold_elsewhere(hotkey("Ctrl+Alt+Up"));
    // Starts again from the saved preferences, which drops the client hotkeys of the first attempt
    // and leaves the cycle key as the sole difference.
    wanted = toolbox->multibox.saved_window_shortcuts;
    wanted.next = "Ctrl+Alt+Up";
    EXPECT_EQ(apply_global_hotkeys(*toolbox, wanted).error().message(),
              "快捷键无法注册 · Ctrl + Alt + Up：快捷键已被其他程序占用");
}

TEST_F(HotkeysTest, AFailedUnregistrationRestoresBothSides) {
    make();
    const auto before = hotkeys->registered();
    // Both old combinations are about to be replaced, so the update has to unregister this one and
    // fails there.
    hotkeys->refuse_unregister(id("Ctrl+Alt+Space"));
    ws::Preferences wanted = toolbox->multibox.saved_window_shortcuts;
    wanted.previews = "F8";
    wanted.next = "F7";
    auto applied = apply_global_hotkeys(*toolbox, wanted);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(), "快捷键更新失败");
    EXPECT_EQ(hotkeys->registered(), before);
    // PageDown's removal was not refused, so it could have been lost. It has to be back in the
    // target map as well as in the facility.
    EXPECT_TRUE(toolbox->multibox.hotkey_targets.contains(id("Ctrl+Alt+PageDown")));
}

TEST_F(HotkeysTest, InvalidOrRepeatedTextsRegisterNothing) {
    make();
    // Counts calls instead of comparing registered sets: registering and then undoing would leave
    // the same set but a longer log.
    const auto calls = hotkeys->calls().size();
    ws::Preferences wanted = toolbox->multibox.saved_window_shortcuts;
    // PageDown is already the cycle key in the saved preferences, so giving it to a client makes
    // the repetition.
    wanted.clients = {{"EVE - A", "Ctrl+Alt+PageDown"}};
    EXPECT_EQ(apply_global_hotkeys(*toolbox, wanted).error().message(), "快捷键重复 · Ctrl+Alt+PageDown");
    // The leading space makes the text invalid; it is not trimmed away. The message quotes the
    // text as it stands, which is why two spaces follow the dot.
    wanted.clients = {{"EVE - A", " F5"}};
    EXPECT_EQ(apply_global_hotkeys(*toolbox, wanted).error().message(), "无效快捷键 ·  F5");
    EXPECT_EQ(hotkeys->calls().size(), calls);
}

TEST_F(HotkeysTest, SuspensionUnregistersAllAndResumeAtZeroNeverWraps) {
    make();
    auto& m = toolbox->multibox;
    // Opening the note editor is what starts the suspension here. It stays open for the rest of
    // the test, and the resume calls below are made by hand.
    open_note_editor(*toolbox, "EVE - A");
    settle();
    EXPECT_EQ(m.hotkey_suspensions, 1u);
    EXPECT_TRUE(hotkeys->registered().empty());
    EXPECT_TRUE(m.hotkey_targets.empty());
    // While suspended, any apply registers nothing.
    ASSERT_TRUE(apply_global_hotkeys(*toolbox, m.saved_window_shortcuts));
    EXPECT_TRUE(hotkeys->registered().empty());
    // The count goes from 1 to 0, and reaching zero is what registers the two saved hotkeys again.
    resume_global_hotkeys(*toolbox);
    EXPECT_EQ(m.hotkey_suspensions, 0u);
    EXPECT_EQ(hotkeys->registered().size(), 2u);

    // Capturing starts after the matched resume, so the single logged line can come from the
    // unmatched one alone.
    log::ScopedCapture capture;
    // Subtracting from an unsigned zero would give a huge count, and every later apply would
    // register nothing as if still suspended. The count has to stay at 0.
    resume_global_hotkeys(*toolbox);
    EXPECT_EQ(m.hotkey_suspensions, 0u);
    EXPECT_EQ(tavrik::test::logged(capture, "hotkey suspension resumed without one open"), 1);
    ASSERT_TRUE(apply_global_hotkeys(*toolbox, m.saved_window_shortcuts));
    EXPECT_EQ(hotkeys->registered().size(), 2u);  // hotkeys stay on
}

// Gives the switching tests three clients and one window that is no client. The clients are added
// before make(), so they are in the list, with their hotkeys, from the start.
class SwitchingTest : public MultiboxTest {
protected:
    // Three clients A, B, C with Ctrl+Alt+1..3, listed in that cycle order.
    void SetUp() override {
        a = add_client(11, "EVE - A");
        b = add_client(12, "EVE - B");
        c = add_client(13, "EVE - C");
        // Window 99 can be in front without becoming the current client, which lets a test choose
        // current_client itself.
        desktop->put_window({.handle = 99, .title = "Other", .pid = 4});
        make();
        // The fixture writes no shortcuts of its own; the tests below rely on these combinations
        // being handed out in list order.
        ASSERT_EQ(toolbox->multibox.window_shortcuts.clients.at("EVE - C"), "Ctrl+Alt+3");
    }
    // Runs a pump pass with another program in front.
    void pass() {
        // A client in front would become current during the pass and overwrite the current_client
        // a test has just set. This activation is logged too, so activated().back() is 99 unless
        // the pass focuses a client.
        ASSERT_TRUE(desktop->activate_window(99));
        handle_window_shortcut(*toolbox);
        settle();
    }
    ClientWindow a, b, c;
};

TEST_F(SwitchingTest, CycleFollowsTheCandidatesAndWraps) {
    auto& m = toolbox->multibox;
    // Press and release are both queued before the pass, and the one pass handles the two events.
    hotkeys->press(hotkey("Ctrl+Alt+PageDown"));
    hotkeys->release(hotkey("Ctrl+Alt+PageDown"));
    pass();
    EXPECT_EQ(m.current_client, 11u);  // no current client: the first
    EXPECT_EQ(desktop->activated().back(), 11u);

    m.current_client = 13;
    hotkeys->press(hotkey("Ctrl+Alt+PageDown"));
    pass();
    EXPECT_EQ(m.current_client, 11u);  // C was last: wraps to A
    hotkeys->release(hotkey("Ctrl+Alt+PageDown"));

    // The current client is not switchable: the first candidate.
    m.window_shortcuts.options["EVE - B"].switchable = false;
    m.current_client = 12;
    // B is current but left out of the candidates, which are now A and C. With no position to step
    // from, the cycle starts at A, 11, and not at C, which follows B in the list.
    hotkeys->press(hotkey("Ctrl+Alt+PageDown"));
    hotkeys->release(hotkey("Ctrl+Alt+PageDown"));
    pass();
    EXPECT_EQ(m.current_client, 11u);
    // A client hotkey of a client that is not switchable does nothing.
    m.current_client = 13;
    hotkeys->push_event({id("Ctrl+Alt+2"), true});
    pass();
    EXPECT_EQ(m.current_client, 13u);
}

TEST_F(SwitchingTest, AHeldKeyActsOnceAndARecordingIgnoresPresses) {
    auto& m = toolbox->multibox;
    m.current_client = 11;
    // Two presses with no release between them are one held key: the client moves from 11 to 12
    // and not on to 13.
    hotkeys->push_event({id("Ctrl+Alt+PageDown"), true});
    hotkeys->push_event({id("Ctrl+Alt+PageDown"), true});  // still held
    pass();
    EXPECT_EQ(m.current_client, 12u);
    // The release frees the id, so the next press counts again and steps from 12 to 13.
    hotkeys->push_event({id("Ctrl+Alt+PageDown"), false});
    hotkeys->push_event({id("Ctrl+Alt+PageDown"), true});
    pass();
    EXPECT_EQ(m.current_client, 13u);
    hotkeys->push_event({id("Ctrl+Alt+PageDown"), false});
    pass();

    // The recording is for the cycle key, yet it blocks a client's hotkey too.
    m.recording_shortcut = ws::ShortcutTarget{Kind::Cycle, {}};
    hotkeys->push_event({id("Ctrl+Alt+1"), true});
    pass();
    EXPECT_EQ(m.current_client, 13u);
    // The ignored press must not be remembered as held. The press after the recording comes
    // without a release in between and would otherwise be dropped.
    EXPECT_FALSE(m.pressed_hotkeys.contains(id("Ctrl+Alt+1")));
    m.recording_shortcut.reset();
    hotkeys->push_event({id("Ctrl+Alt+1"), true});
    pass();
    EXPECT_EQ(m.current_client, 11u);
}

TEST_F(SwitchingTest, FortyEventsTakeTwoPasses) {
    for (int i = 0; i < 20; ++i) {
        // The queue gets 20 presses and 20 releases, 40 events in all; the test looks at how many
        // are taken, not at what they do.
        hotkeys->push_event({12345, true});
        hotkeys->push_event({12345, false});
    }
    handle_window_shortcut(*toolbox);
    int left = 0;
    while (hotkeys->take_event()) ++left;
    // One pass takes at most 32 events, so 40 - 32 = 8 are left for the next.
    EXPECT_EQ(left, 8);
}

TEST_F(SwitchingTest, TheEventsWaitingSignalRunsAPassWithoutThePump) {
    auto& m = toolbox->multibox;
    m.current_client = 11;
    hotkeys->press(hotkey("Ctrl+Alt+3"));
    EXPECT_EQ(m.current_client, 11u);  // not from inside the facility's call
    // No handle_window_shortcut call here: the event loop alone has to run the pass that the press
    // asked for.
    QCoreApplication::processEvents();
    EXPECT_EQ(m.current_client, 13u);
}

TEST_F(SwitchingTest, TheForegroundClientBecomesCurrentAndOtherWindowsLeaveIt) {
    auto& m = toolbox->multibox;
    ASSERT_TRUE(desktop->activate_window(12));
    // Called directly, because pass() would first put window 99 in front of B.
    handle_window_shortcut(*toolbox);
    EXPECT_EQ(m.current_client, 12u);
    pass();  // another program in front
    EXPECT_EQ(m.current_client, 12u);
    // The cycle then starts from the client in front before.
    hotkeys->push_event({id("Ctrl+Alt+PageDown"), true});
    pass();
    EXPECT_EQ(m.current_client, 13u);
}

TEST_F(SwitchingTest, ThePreviewsHotkeyShowsOrHidesAll) {
    auto& m = toolbox->multibox;
    // No preview open: show all.
    hotkeys->push_event({id("Ctrl+Alt+Space"), true});
    // Without this release the id would still count as held, and the second press below would do
    // nothing.
    hotkeys->push_event({id("Ctrl+Alt+Space"), false});
    pass();
    EXPECT_FALSE(m.previews_hidden);
    EXPECT_EQ(m.preview_windows.size(), 3u);
    // Showing all also turns the preview option on for every client and saves it; none was set
    // before.
    EXPECT_TRUE(saved_file().options.at("EVE - B").preview);
    // Open ones: hide all, changing no preview option.
    hotkeys->push_event({id("Ctrl+Alt+Space"), true});
    hotkeys->push_event({id("Ctrl+Alt+Space"), false});
    pass();
    EXPECT_TRUE(m.previews_hidden);
    EXPECT_TRUE(saved_file().previews_hidden);
    EXPECT_TRUE(saved_file().options.at("EVE - B").preview);
    for (const auto& [hwnd, window] : m.preview_windows) EXPECT_FALSE(window->isVisible());
    // Hidden: show again.
    hotkeys->push_event({id("Ctrl+Alt+Space"), true});
    pass();
    EXPECT_FALSE(m.previews_hidden);
    for (const auto& [hwnd, window] : m.preview_windows) EXPECT_TRUE(window->isVisible());
}

TEST_F(SwitchingTest, OnlyTheLastFocusRequestFollowsTheRunningOne) {
    auto& m = toolbox->multibox;
    // The three requests come without an event loop pass between them. A starts at once, B waits,
    // and C takes B's place in the single pending slot.
    focus_client(*toolbox, a);
    focus_client(*toolbox, b);
    focus_client(*toolbox, c);
    EXPECT_TRUE(m.focus_in_flight);
    EXPECT_EQ(m.pending_focus, c);
    // current_client follows the request itself and is already C before any window was activated.
    EXPECT_EQ(m.current_client, 13u);
    settle();
    EXPECT_FALSE(m.focus_in_flight);
    const auto activated = desktop->activated();
    ASSERT_GE(activated.size(), 2u);
    // A and then C, with no trace of B. The size check above keeps end() - 2 inside the vector.
    EXPECT_EQ(std::vector(activated.end() - 2, activated.end()), (std::vector<tools::clients::WindowHandle>{11, 13}));

    // A refused switch is reported; the pending request still runs.
    desktop->put_window({.handle = 12, .title = "EVE - B", .pid = 1012, .refuses_focus = true});
    focus_client(*toolbox, b);
    focus_client(*toolbox, a);
    settle();
    EXPECT_EQ(toasts_with(std::string(tools::clients::kFocusRefused)), 1);
    EXPECT_EQ(desktop->activated().back(), 11u);

    // In demo mode a pending request is dropped.
    m.demo_mode = true;
    focus_client(*toolbox, b);
    focus_client(*toolbox, c);
    settle();
    // The slot is emptied, so the request for C cannot run later on.
    EXPECT_EQ(m.pending_focus, std::nullopt);
    EXPECT_NE(desktop->activated().back(), 13u);
}

TEST_F(SwitchingTest, DemoModeStepsTheDemoClientsWithoutReadingTheForeground) {
    auto& m = toolbox->multibox;
    m.demo_mode = true;
    // The cycle order puts Nova 501, index 2, directly before Aegis, index 0. Stepping by index
    // would give 3, so a result of 0 shows that the order decides.
    m.window_shortcuts.order = {"EVE - Doriel Nova 501", "EVE - Doriel Aegis"};
    m.selected_demo = 2;  // Doriel Nova 501
    hotkeys->push_event({id("Ctrl+Alt+PageDown"), true});
    pass();
    EXPECT_EQ(m.selected_demo, 0u);  // Doriel Aegis follows it in the cycle order
    // Window 99, put in front by pass(), is still the last one activated: stepping a demo client
    // focuses no real window.
    EXPECT_EQ(desktop->activated().back(), 99u);
}

}  // namespace tavrik::ui::toolbox::test

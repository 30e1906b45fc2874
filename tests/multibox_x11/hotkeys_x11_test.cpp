// Global hotkeys and recording on Xvfb with openbox.
#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/kit/toast.h"
#include "ui/multibox/client_cards.h"
#include "ui/multibox/recorder.h"
#include "ui/multibox/shortcut_settings.h"
#include "ui/toolbox/jobs.h"
#include "ui/toolbox/tool_page.h"
#include "x11_fixture.h"

namespace tavrik::test {
namespace {

using Kind = ws::ShortcutTarget::Kind;
// X keysyms for digits have the same values as their characters, 0x31 for '1'.
constexpr std::uint32_t kDigit1 = '1';
constexpr std::uint32_t kDigit2 = '2';

// Lets pending events run first so that queued toasts are counted, then compares the whole text.
// Repeats add up, so a result of 1 means shown once.
long toasts_with(QWidget* window, const std::string& text) {
    pump_events(50);
    long n = 0;
    for (const auto& toast : ui::toast_host_of(window)->toasts()) n += toast.text.toStdString() == text ? 1 : 0;
    return n;
}

class HotkeysX11Test : public MultiboxX11Test {
protected:
};

// Counts errors whatever they say. Used beside toasts_with, an equal count shows that the expected
// message is the only error.
long error_toasts(QWidget* window) {
    pump_events(50);
    long n = 0;
    for (const auto& toast : ui::toast_host_of(window)->toasts()) n += toast.kind == ui::ToastKind::Error ? 1 : 0;
    return n;
}

// openbox keeps its default grabs of Ctrl+Alt+Left/Right (desktop switching) here.
TEST_F(HotkeysX11Test, TheDefaultKeysAreFreeUnderOpenboxAndActWithoutAnyError) {
    FakeClient& alpha = start_client("EVE - Alpha");
    FakeClient& beta = start_client("EVE - Beta");
    make();
    wait_for_clients(2);
    EXPECT_EQ(toolbox->multibox.hotkey_error, std::nullopt);
    EXPECT_EQ(error_toasts(window.get()), 0);
    // Beta, started second, has the key with digit 2. This is an ASSERT because the key presses
    // below rely on these defaults.
    ASSERT_EQ(saved_file().clients.at("EVE - Beta"), "Ctrl+Alt+2");
    EXPECT_EQ(saved_file().next, "Ctrl+Alt+PageDown");

    key({kControl, kAlt}, kDigit1);
    EXPECT_TRUE(wait_until([&] { return active_window() == alpha.window(); }));
    // With two clients the first press goes from Alpha to Beta and the second wraps round to
    // Alpha. Each focus change is awaited before the next press.
    key({kControl, kAlt}, kPageDown);
    EXPECT_TRUE(wait_until([&] { return active_window() == beta.window(); }));
    key({kControl, kAlt}, kPageDown);
    EXPECT_TRUE(wait_until([&] { return active_window() == alpha.window(); }));

    // The previews hotkey: none open, so all are shown; then all hidden.
    key({kControl, kAlt}, kSpace);
    ASSERT_TRUE(wait_until([&] { return toolbox->multibox.preview_windows.size() == 2; }));
    EXPECT_FALSE(toolbox->multibox.previews_hidden);
    // The same widget is read again after the second press, so this relies on hiding a preview
    // without destroying it.
    QWidget* preview = preview_of(alpha.window());
    ASSERT_NE(preview, nullptr);
    key({kControl, kAlt}, kSpace);
    EXPECT_TRUE(wait_until([&] { return !preview->isVisible(); }));
    EXPECT_TRUE(saved_file().previews_hidden);
}

TEST_F(HotkeysX11Test, ASavedKeyThatOpenboxHoldsIsReportedOnceAndBlocksNoOtherKey) {
    ws::Preferences stored;
    stored.next = "Ctrl+Alt+Right";
    // The file has to be written before make(), so that the Toolbox starts with the key openbox
    // already holds.
    write_shortcuts(stored);
    FakeClient& alpha = start_client("EVE - Alpha");
    FakeClient& beta = start_client("EVE - Beta");
    make();
    wait_for_clients(2);
    auto& m = toolbox->multibox;
    // Each round waits for its refresh to finish, giving a repeated report three chances to
    // appear; the count below must still be 1.
    for (int i = 0; i < 3; ++i) {
        ui::toolbox::refresh_client_list(*toolbox);
        wait_until([&] { return !m.refresh_in_flight; });
    }
    const std::string reported = "快捷键 Ctrl + Alt + → 快捷键已被其他程序占用，请更换；其他快捷键照常可用";
    EXPECT_EQ(toasts_with(window.get(), reported), 1);
    EXPECT_EQ(error_toasts(window.get()), 1);
    // The file keeps the key it names; the clients' default keys were saved and act.
    EXPECT_EQ(saved_file().next, "Ctrl+Alt+Right");
    ASSERT_EQ(saved_file().clients.at("EVE - Beta"), "Ctrl+Alt+2");
    // Beta's key has to work although the saved key for the next client could not be taken.
    key({kControl, kAlt}, kDigit2);
    EXPECT_TRUE(wait_until([&] { return active_window() == beta.window(); }));

    // Recording another key for a client applies and saves it; the rest stay registered.
    // openbox keeps the focus on the client the hotkey brought forward until the user clicks
    // the Toolbox's window, as a user would before typing a key into it.
    show_page();
    click(on_screen(window.get()).topLeft() + QPoint(4, 4));
    ASSERT_TRUE(wait_until([&] { return active_window() == xcb_window_t(window->winId()); }))
        << "the Toolbox window did not take the focus from a click; active window " << active_window().value_or(0);
    ui::toolbox_shortcuts::toggle_shortcut_recording(*toolbox, {Kind::Client, "EVE - Alpha"});
    // The target stays set while recording waits for a key and is cleared once one is taken, which
    // is what the wait below looks for.
    ASSERT_EQ(m.recording_shortcut, (ws::ShortcutTarget{Kind::Client, "EVE - Alpha"}));
    pump_events(100);
    key({kControl, kShift}, kDigit1);
    ASSERT_TRUE(wait_until([&] { return !m.recording_shortcut; }));
    EXPECT_EQ(saved_file().clients.at("EVE - Alpha"), "Ctrl+Shift+1");
    EXPECT_EQ(saved_file().next, "Ctrl+Alt+Right");
    EXPECT_EQ(m.hotkey_error, std::nullopt);
    // The saved next key is still the one openbox holds, yet applying the new key for Alpha must
    // not raise a second error toast.
    EXPECT_EQ(error_toasts(window.get()), 1);
    // The Toolbox had the focus during recording, so Alpha coming to the front shows that the new
    // key acts. Beta's key is then pressed again to show that it outlived the change.
    key({kControl, kShift}, kDigit1);
    EXPECT_TRUE(wait_until([&] { return active_window() == alpha.window(); }));
    key({kControl, kAlt}, kDigit2);
    EXPECT_TRUE(wait_until([&] { return active_window() == beta.window(); }));
}

TEST_F(HotkeysX11Test, DemoModeShowsSixCardsAndTheCycleHotkeyStepsTheCurrentOne) {
    // Set before make() so that the Toolbox comes up in demo mode; no fake client is started, and
    // the cards come from the demo alone.
    ScopedEnv demo("TAVRIK_DEMO", "1");
    make();
    show_page();
    auto& m = toolbox->multibox;
    ASSERT_TRUE(m.demo_mode);
    const auto cards = window->findChildren<ui::toolbox_shortcuts::ClientCard*>();
    EXPECT_EQ(cards.size(), 6);
    // Looks the card up on every call, so a rebuilt card is read afresh. Neither lookup is checked
    // for null, so the index must belong to a card that exists.
    auto status = [&](int i) {
        return window->findChild<QWidget*>(QStringLiteral("tool-demo-card-%1").arg(i))
            ->findChild<QLabel*>("client-status")
            ->text();
    };
    EXPECT_EQ(status(0), "当前窗口");
    key({kControl, kAlt}, kPageDown);
    // Waits for the selection first and the labels second, so a failure tells whether the hotkey
    // or the redraw of the cards is at fault. Card 0 must also give up the current-window label.
    ASSERT_TRUE(wait_until([&] { return m.selected_demo == 1; }));
    EXPECT_TRUE(wait_until([&] { return status(1) == "当前窗口" && status(0) == "战斗中"; }))
        << "the cards read " << status(0).toStdString() << " / " << status(1).toStdString();
}

}  // namespace
}  // namespace tavrik::test

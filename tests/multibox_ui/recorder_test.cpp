/*
 * Tests how a key press turns into a stored shortcut, from naming the key and labelling the
 * combination to recording it and showing it on a button. Recording is a state of the toolbox:
 * toggle_shortcut_recording sets the target, record_shortcut_key takes the presses, and the state
 * ends with a saved key, a cleared one or a cancel. The registered hotkeys are released while it
 * lasts and come back afterwards, so the tests check the target, the registered set and the saved
 * file together.
 */
#include "ui/multibox/recorder.h"

#include <QKeyEvent>

#include "fixture.h"
#include "ui/toolbox/tool_page.h"

namespace tavrik::ui::toolbox::test {

using namespace toolbox_shortcuts;
using Kind = ws::ShortcutTarget::Kind;

TEST(HotkeyLabel, ReadableForms) {
    // The text is split at each plus sign, known names are replaced and the parts are joined with
    // " + ". "A + B" splits into "A " and " B", so the joined label has two spaces on either side
    // of the sign.
    const std::pair<const char*, const char*> cases[] = {
        {"Ctrl+Alt+Right", "Ctrl + Alt + →"},
        {"Ctrl+Alt+PageDown", "Ctrl + Alt + PgDn"},
        {"Ctrl+Alt+Space", "Ctrl + Alt + 空格"},
        {"Ctrl+Alt+Digit1", "Ctrl + Alt + 1"},
        {"ArrowLeft", "←"},
        {"Shift+KeyA", "Shift + A"},
        {"ctrl+right", "ctrl + right"},  // another letter case shows unchanged
        {"", ""},
        {"A + B", "A  +  B"},  // parts are not trimmed
    };
    for (const auto& [text, label] : cases) EXPECT_EQ(hotkey_label(text), label) << text;
}

TEST(KeyNames, UnshiftedLowerCaseNamesOfTheKey) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<std::string> name;
    };
    // Qt reports the shifted symbol as the key, so Shift and 1 arrive as Key_Exclam and have to be
    // turned back into "1". The keypad modifier is what separates numpad7 from 7. A key without a
    // name gives nullopt, which is how the recorder knows to ignore it.
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, "a"},
        {Qt::Key_A, Qt::ShiftModifier, "a"},
        {Qt::Key_Exclam, Qt::ShiftModifier | Qt::ControlModifier, "1"},
        {Qt::Key_Question, Qt::ShiftModifier, "/"},
        {Qt::Key_F1, Qt::NoModifier, "f1"},
        {Qt::Key_F24, Qt::NoModifier, "f24"},
        {Qt::Key_Right, Qt::NoModifier, "right"},
        {Qt::Key_Escape, Qt::NoModifier, "escape"},
        {Qt::Key_Backspace, Qt::NoModifier, "backspace"},
        {Qt::Key_Space, Qt::NoModifier, "space"},
        {Qt::Key_7, Qt::KeypadModifier, "numpad7"},
        {Qt::Key_Plus, Qt::KeypadModifier, "numpadadd"},
        {Qt::Key_Control, Qt::ControlModifier, "control"},
        {Qt::Key_Super_L, Qt::MetaModifier, "command"},
        {Qt::Key_Meta, Qt::NoModifier, "meta"},
        {Qt::Key_Launch0, Qt::NoModifier, std::nullopt},
    };
    for (const auto& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(key_name(event), c.name) << c.key;
    }
}

class RecorderTest : public MultiboxTest {
protected:
    // The client is added before make so that the first refresh gives it Ctrl+Alt+1. With the two
    // general shortcuts that makes the three registered hotkeys counted below.
    void SetUp() override {
        add_client(11, "EVE - A");
        make();
    }
    // Hands the event straight to the recorder, so no widget needs the focus.
    void key(int qt_key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, qt_key, modifiers);
        record_shortcut_key(*toolbox, event);
        settle();
    }
    const ws::ShortcutTarget cycle{Kind::Cycle, {}};
};

TEST_F(RecorderTest, RecordingReleasesEveryHotkeyAndCtrlShiftOneSavesItsUnshiftedKey) {
    auto& m = toolbox->multibox;
    toggle_shortcut_recording(*toolbox, cycle);
    EXPECT_EQ(m.recording_shortcut, cycle);
    // A registered combination would trigger its action instead of arriving as a key press, so it
    // could not be recorded.
    EXPECT_TRUE(hotkeys->registered().empty());
    key(Qt::Key_Control, Qt::ControlModifier);  // a modifier alone changes nothing
    EXPECT_EQ(m.recording_shortcut, cycle);
    // Shift and 1 arrive as an exclamation mark, but the saved text names the unshifted key.
    key(Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(m.recording_shortcut, std::nullopt);
    EXPECT_EQ(saved_file().next, "Ctrl+Shift+1");
    EXPECT_TRUE(hotkeys->registered().contains(id("Ctrl+Shift+1")));
    // The client's own hotkey was released as well and has to be back.
    EXPECT_TRUE(hotkeys->registered().contains(id("Ctrl+Alt+1")));
}

TEST_F(RecorderTest, RefusedAndTakenKeysKeepTheRecordingAndTheOldBinding) {
    auto& m = toolbox->multibox;
    toggle_shortcut_recording(*toolbox, cycle);
    key(Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);  // bound to the client
    // A refusal leaves the recording open, so the next press can still succeed, as the last one
    // here does.
    EXPECT_EQ(m.recording_shortcut, cycle);
    EXPECT_EQ(m.window_shortcuts.next, "Ctrl+Alt+PageDown");
    EXPECT_EQ(m.hotkey_error, "快捷键重复 · Ctrl+Alt+1");
    EXPECT_EQ(toasts_with("快捷键重复 · Ctrl+Alt+1"), 1);
    key(Qt::Key_Launch0);  // no name: nothing
    EXPECT_EQ(m.recording_shortcut, cycle);
    // Super is Cmd; with a modifier Backspace is recorded like any key.
    key(Qt::Key_Backspace, Qt::MetaModifier);
    // Backspace clears a binding only when pressed alone.
    EXPECT_EQ(saved_file().next, "Cmd+backspace");
}

TEST_F(RecorderTest, EscapeSecondClickAndLeavingThePageEndTheRecording) {
    auto& m = toolbox->multibox;
    toggle_shortcut_recording(*toolbox, cycle);
    key(Qt::Key_Escape);
    EXPECT_EQ(m.recording_shortcut, std::nullopt);
    // Cancelling registers the old set again in full.
    EXPECT_EQ(hotkeys->registered().size(), 3u);
    toggle_shortcut_recording(*toolbox, cycle);
    toggle_shortcut_recording(*toolbox, cycle);
    EXPECT_EQ(m.recording_shortcut, std::nullopt);
    EXPECT_EQ(hotkeys->registered().size(), 3u);
    const ws::ShortcutTarget client{Kind::Client, "EVE - A"};
    toggle_shortcut_recording(*toolbox, cycle);
    toggle_shortcut_recording(*toolbox, client);  // another target takes over
    EXPECT_EQ(m.recording_shortcut, client);
    // Leaving the page would hide the button that shows the recording, while every hotkey stayed
    // released.
    sync_toolbox_page(*toolbox, ToolPage::About, PageSync::Navigate);
    EXPECT_EQ(m.recording_shortcut, std::nullopt);
    EXPECT_EQ(hotkeys->registered().size(), 3u);
    EXPECT_EQ(saved_file().next, "Ctrl+Alt+PageDown");
}

TEST_F(RecorderTest, BackspaceClearsTheBindingAndTheClientKeepsNoDefault) {
    auto& m = toolbox->multibox;
    const ws::ShortcutTarget client{Kind::Client, "EVE - A"};
    toggle_shortcut_recording(*toolbox, client);
    key(Qt::Key_Backspace);
    EXPECT_EQ(m.recording_shortcut, std::nullopt);
    // The entry is kept with an empty text. If it were removed, the next refresh would take the
    // client for a new one and give it Ctrl+Alt+1 again.
    EXPECT_EQ(saved_file().clients.at("EVE - A"), "");
    refresh();
    EXPECT_EQ(saved_file().clients.at("EVE - A"), "");
    EXPECT_FALSE(hotkeys->registered().contains(id("Ctrl+Alt+1")));
}

TEST_F(RecorderTest, RecorderButtonsShowTheirBindingsAndTheRecordingOne) {
    auto& m = toolbox->multibox;
    // The buttons are children of this widget and are destroyed with it.
    QWidget page;
    auto* cycle_button = static_cast<ShortcutRecorderButton*>(render_shortcut_recorder(*toolbox, cycle, 154, &page));
    auto* client_button =
        static_cast<ShortcutRecorderButton*>(render_shortcut_recorder(*toolbox, {Kind::Client, "EVE - A"}, 128, &page));
    auto* other_case =
        static_cast<ShortcutRecorderButton*>(render_shortcut_recorder(*toolbox, {Kind::Client, "EVE - a"}, 128, &page));
    EXPECT_EQ(cycle_button->objectName(), "shortcut-record-Cycle");
    EXPECT_EQ(client_button->objectName(), "shortcut-record-Client(\"EVE - A\")");
    EXPECT_EQ(cycle_button->text(), "Ctrl + Alt + PgDn");
    EXPECT_EQ(client_button->text(), "Ctrl + Alt + 1");
    // No binding is stored under the lower-case name, so the button shows its prompt text.
    EXPECT_EQ(other_case->text(), "设置快捷键");
    EXPECT_EQ(cycle_button->width(), 154);
    EXPECT_EQ(client_button->toolTip().toStdString(), kRecorderTooltip);

    client_button->click();
    settle();
    EXPECT_EQ(m.recording_shortcut, (ws::ShortcutTarget{Kind::Client, "EVE - A"}));
    // The same button changes its text in place, while the other two keep theirs.
    EXPECT_EQ(client_button->text(), "按键 · Esc 取消");
    EXPECT_TRUE(client_button->recording());
    EXPECT_FALSE(other_case->recording());  // keys differing in case are other targets
    EXPECT_EQ(cycle_button->text(), "Ctrl + Alt + PgDn");
}

}  // namespace tavrik::ui::toolbox::test

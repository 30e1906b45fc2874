/*
 * Tests the note editor through its real dialog, found by object name below the main window.
 * Opening it suspends the global hotkeys, and each way out has to end that suspension exactly
 * once: a successful save, a rejected dialog, or a dialog that could not open at all. The tests
 * follow the suspension count, the registered hotkeys and the saved file together.
 */
#include "ui/multibox/client_preview/note_dialog.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "fixture.h"
#include "support/read_only.h"
#include "ui/multibox/shortcut_settings.h"

namespace tavrik::ui::toolbox::test {

using namespace toolbox_shortcuts;

class NoteDialogTest : public MultiboxTest {
protected:
    // Null once the dialog has been deleted, which is how the tests see that it has closed.
    QDialog* dialog() { return window.findChild<QDialog*>("preview-note-dialog"); }
    // Needs an open dialog: it fills in the input, clicks the save button and lets the resulting
    // events run.
    void save(const QString& text) {
        dialog()->findChild<QLineEdit*>("preview-note-input")->setText(text);
        dialog()->findChild<QPushButton*>("preview-note-save")->click();
        settle();
    }
};

TEST_F(NoteDialogTest, TitleTrimmingRemovalAndTheSuspensionAroundIt) {
    // The "EVE - " prefix is taken off as often as it is repeated, not just once.
    EXPECT_EQ(client_preview::note_dialog_title("EVE - EVE - Alpha"), "备注 · Alpha");
    make();
    auto& m = toolbox->multibox;
    m.window_shortcuts.notes["EVE - Alpha"] = "old";
    open_note_editor(*toolbox, "EVE - Alpha");
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->windowTitle(), "备注 · Alpha");
    EXPECT_EQ(dialog()->findChild<QLineEdit*>("preview-note-input")->text(), "old");
    EXPECT_EQ(m.hotkey_suspensions, 1u);
    EXPECT_TRUE(hotkeys->registered().empty());  // typing cannot switch clients

    save("  Main & <b>alt</b>  ");
    // The outer spaces are trimmed, while the ampersand and the tags are stored as typed.
    EXPECT_EQ(saved_file().notes.at("EVE - Alpha"), "Main & <b>alt</b>");
    // The deletion may come some time after the save, so the test waits for it before looking at
    // the count.
    EXPECT_TRUE(tavrik::test::wait_until([&] { return dialog() == nullptr; }));
    EXPECT_EQ(m.hotkey_suspensions, 0u);
    EXPECT_EQ(hotkeys->registered().size(), 2u);

    // Only spaces: the note goes.
    open_note_editor(*toolbox, "EVE - Alpha");
    save("   ");
    EXPECT_FALSE(saved_file().notes.contains("EVE - Alpha"));
    tavrik::test::wait_until([&] { return dialog() == nullptr; });
}

TEST_F(NoteDialogTest, AFailedSaveKeepsTheDialogAndClosingResumesOnce) {
    make();
    auto& m = toolbox->multibox;
    open_note_editor(*toolbox, "EVE - Alpha");
    // Nothing was saved so far, so the folder may not exist yet, and it has to before it can be
    // made read-only.
    std::filesystem::create_directories(dir / "data");
    {
        tavrik::test::ReadOnlyFolder read_only(dir / "data");
        if (!read_only.ok()) GTEST_SKIP() << "cannot make a read-only folder here";
        save("note");
        ASSERT_NE(dialog(), nullptr);  // still open, the failure shown
        // The note that could not be written must not stay in the settings in memory either, or
        // they would differ from the file.
        EXPECT_FALSE(m.window_shortcuts.notes.contains("EVE - Alpha"));
        EXPECT_EQ(m.hotkey_suspensions, 1u);
    }
    log::ScopedCapture capture;
    dialog()->reject();
    settle();
    EXPECT_EQ(m.hotkey_suspensions, 0u);
    // A second resume for the same dialog would find the count at 0 and log this warning, so its
    // absence shows that there was just one.
    EXPECT_FALSE(capture.contains(log::Level::Warn, "hotkey suspension resumed without one open"));
    EXPECT_EQ(hotkeys->registered().size(), 2u);
}

TEST_F(NoteDialogTest, WithoutTheMainWindowTheSuspensionEndsAndTheFailureShows) {
    auto s = services();
    make(std::move(s));
    // With no main window the editor cannot open. The suspension must not outlast the attempt, or
    // the hotkeys would stay off with no dialog left to close.
    toolbox->window = nullptr;
    log::ScopedCapture capture;
    open_note_editor(*toolbox, "EVE - Alpha");
    EXPECT_EQ(toolbox->multibox.hotkey_suspensions, 0u);
    EXPECT_EQ(hotkeys->registered().size(), 2u);
    EXPECT_TRUE(capture.contains(log::Level::Error, "toolbox operation failed"));
}

}  // namespace tavrik::ui::toolbox::test

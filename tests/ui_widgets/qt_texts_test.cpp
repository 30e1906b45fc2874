// Qt's own texts — the buttons, labels and file list of its file dialogs, a text field's
// right-click menu — read Chinese once the program's Qt translation is installed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <memory>

#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/kit/theme.h"
#include "ui/toolbox/services.h"

namespace tavrik::ui {
namespace {

// One character between U+4E00 and U+9FFF is enough, so a text that mixes Latin and Chinese
// passes, while an empty or purely Latin one gives false.
bool has_chinese(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    }
    return false;
}

// Every text a user reads on the dialog, by where it stands.
std::vector<std::pair<std::string, QString>> dialog_texts(QFileDialog* dialog) {
    std::vector<std::pair<std::string, QString>> texts;
    for (const char* label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        // The widgets are found by the object names Qt gives them inside its own dialog. One that
        // is not found is skipped without a failure here, which is why the test also checks how
        // many texts came back.
        if (auto* widget = dialog->findChild<QLabel*>(label)) texts.emplace_back(label, widget->text());
    }
    for (const char* tool :
         {"backButton", "forwardButton", "toParentButton", "newFolderButton", "listModeButton", "detailModeButton"}) {
        // The tool buttons are read by their tooltips, not by their button text.
        if (auto* widget = dialog->findChild<QToolButton*>(tool)) texts.emplace_back(tool, widget->toolTip());
    }
    if (auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox")) {
        for (QAbstractButton* button : box->buttons()) {
            // The standard button's number goes into the entry's name, so a failing text can be
            // traced to its button whatever language it shows.
            texts.emplace_back("button " + std::to_string(int(box->standardButton(button))), button->text());
        }
    }
    return texts;
}

TEST(QtTexts, TheFolderChooserAndTextFieldMenusReadChinese) {
    ASSERT_TRUE(install_qt_translation())
        << "Qt's Chinese translation (Debian package qt6-translations-l10n) is missing from "
        << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();

    // The program's folder chooser, read while it waits for the user, then cancelled.
    QWidget parent;
    bool answered = false;
    std::vector<std::pair<std::string, QString>> texts;
    QString cancel;
    bool own_dialog = false;
    // The test's own code stands still until pick_folder returns, so this timer, run by the
    // dialog's event loop, is what reads and closes the dialog. It has to be started before the
    // call.
    QTimer poll;
    poll.setInterval(10);
    QDeadlineTimer deadline(20000);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            // After 20 s without a visible file dialog, the test fails and rejects whatever other
            // modal dialog is open, so that pick_folder is not left waiting for it.
            if (deadline.hasExpired()) {
                ADD_FAILURE() << "no file dialog showed";
                if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
            }
            return;
        }
        poll.stop();
        // Qt's own widget dialog (no platform dialog), whose texts the translation gives.
        own_dialog = dialog->testOption(QFileDialog::DontUseNativeDialog) && dialog->findChild<QLabel*>("lookInLabel");
        texts = dialog_texts(dialog);
        if (auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox")) {
            if (QPushButton* button = box->button(QDialogButtonBox::Cancel)) cancel = button->text();
        }
        // Rejecting comes last: the texts must be read while the dialog is still up.
        dialog->reject();
    });
    poll.start();
    toolbox::DialogFolderPicker().pick_folder(&parent, QStringLiteral("选择 EVE / logs / Chatlogs 目录"),
                                              [&](toolbox::FolderPicker::Answer answer) {
                                                  answered = true;
                                                  // There are two levels: the outer value must be
                                                  // present and the inner one empty, so cancelling
                                                  // counts as an answer without a folder, not as an
                                                  // error. A failed ASSERT leaves only this callback,
                                                  // with answered already set.
                                                  ASSERT_TRUE(answer.has_value());
                                                  EXPECT_FALSE(answer->has_value()) << "cancelled: no folder";
                                              });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(own_dialog);
    EXPECT_EQ(cancel, QStringLiteral("取消"));
    // Three labels, six tool buttons and two dialog buttons make 11, so one may be absent. Without
    // this check, an empty list would pass the loop below.
    EXPECT_GE(texts.size(), 10u) << "labels, tool buttons and both buttons";
    for (const auto& [where, text] : texts) EXPECT_TRUE(has_chinese(text)) << where << ": " << text.toStdString();

    // The choosers' file list names a folder's type in Chinese too (Qt's translation lacks it).
    tavrik::test::TempDir folder;
    std::filesystem::create_directory(folder.path() / "Chatlogs");
    const QString path = QString::fromStdString(folder.path().string());
    QFileSystemModel model;
    bool loaded = false;
    // Connected before setRootPath so the signal cannot be missed; |= keeps a match when another
    // directory reports later.
    QObject::connect(&model, &QFileSystemModel::directoryLoaded, [&](const QString& p) { loaded |= p == path; });
    model.setRootPath(path);
    ASSERT_TRUE(tavrik::test::wait_until([&] { return loaded; })) << "awaited the folder read";
    const QModelIndex chatlogs = model.index(path + "/Chatlogs");
    // Column 2 of QFileSystemModel is the type, after name and size.
    EXPECT_EQ(chatlogs.siblingAtColumn(2).data().toString(), QStringLiteral("文件夹"));

    // The right-click menu of a text field.
    QLineEdit field(QStringLiteral("Jita"));
    field.selectAll();
    // createStandardContextMenu leaves the menu to its caller, so the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    int items = 0;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        ++items;
        EXPECT_TRUE(has_chinese(action->text())) << action->text().toStdString();
    }
    EXPECT_GE(items, 6) << "undo, redo, cut, copy, paste, delete, select all";
}

}  // namespace
}  // namespace tavrik::ui

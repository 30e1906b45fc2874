#include "ui/multibox/client_preview/note_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "tools/window_shortcuts/shortcut_ops.h"
#include "ui/kit/widgets.h"
#include "ui/multibox/shortcut_settings.h"

namespace tavrik::ui::client_preview {

QString note_dialog_title(const std::string& key) {
    return QStringLiteral("备注 · ") + QString::fromStdString(tools::window_shortcuts::strip_title_prefix(key));
}

Result<> open_note_dialog(toolbox::Toolbox& toolbox, const std::string& key, const std::string& note) {
    QWidget* window = toolbox.window;
    if (window == nullptr) return fail(kWindowNotFound);

    auto* dialog = new QDialog(window);
    dialog->setObjectName("preview-note-dialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(note_dialog_title(key));
    dialog->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(dialog);
    auto* input = new QLineEdit(QString::fromStdString(note), dialog);
    input->setObjectName("preview-note-input");
    layout->addWidget(input);
    auto* footer = new QHBoxLayout();
    footer->addStretch(1);
    QPushButton* save = primary_button("preview-note-save", QStringLiteral("保存"), dialog);
    save->setDefault(true);
    footer->addWidget(save);
    layout->addLayout(footer);

    const QPointer<toolbox::Toolbox> target(&toolbox);
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, input, target, key] {
        // A failed save keeps the dialog open; it was reported by the save.
        if (!target) return;
        const std::string trimmed = input->text().trimmed().toStdString();
        if (toolbox_shortcuts::store_client_note(*target, key, trimmed)) dialog->accept();
    });
    // Every close, by saving or otherwise, ends the suspension once.
    auto resumed = std::make_shared<bool>(false);
    auto resume = [target, resumed] {
        if (*resumed) return;
        *resumed = true;
        if (target) toolbox_shortcuts::resume_global_hotkeys(*target);
    };
    QObject::connect(dialog, &QDialog::finished, dialog, resume);
    QObject::connect(dialog, &QObject::destroyed, &toolbox, resume);
    // The previews stay above every other window: the dialog goes above them, or the
    // user could neither see nor reach it while every hotkey is off for it.
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
    input->setFocus();
    return {};
}

}  // namespace tavrik::ui::client_preview

#pragma once

#include <QDialog>
#include <QPointer>
#include <string>
#include <vector>

#include "ui/toolbox/toolbox.h"
#include "ui/translation/settings_presets.h"

class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
namespace tavrik::ui {
class BusyButton;
}  // namespace tavrik::ui

// The translation settings dialog ("翻译设置"): the chat-log folder, the target language
// and, online, the service address with its presets, the key and the model. Its fields
// are the Toolbox's inputs; it holds no state of its own and follows the Toolbox and the
// offline switch at every redraw.
namespace tavrik::ui::toolbox_chat {

class TranslationSettingsDialog final : public QDialog {
    Q_OBJECT
public:
    TranslationSettingsDialog(toolbox::Toolbox& toolbox, QWidget* window);

    void refresh();
    // The confirm action of "tool-save-settings": closes only when saving succeeded.
    void save();

private:
    QWidget* build_offline_form();
    QWidget* build_online_form();
    QPushButton* dropdown(const QString& id, toolbox::InputName input, const QString& text,
                          std::function<std::vector<DropdownOption>()> options, QWidget* parent);

    QPointer<toolbox::Toolbox> toolbox_;
    QStackedWidget* forms_ = nullptr;
    QWidget* offline_form_ = nullptr;
    QWidget* online_form_ = nullptr;
    QPushButton* provider_ = nullptr;
    QPushButton* model_list_ = nullptr;
    BusyButton* fetch_ = nullptr;
};

// Opens the dialog over the window, unless one is open there already (then that one is
// returned).
TranslationSettingsDialog* open_settings_dialog(toolbox::Toolbox& toolbox, QWidget* window);

// Fills a dropdown's menu when it opens: one row per option, checked when its value is
// the input's trimmed text.
void dropdown_menu_rows(QMenu& menu, toolbox::Toolbox& toolbox, toolbox::InputName input,
                        const std::vector<DropdownOption>& options);

// A row chosen: a new address clears the key and the model first; then the input takes
// the value.
void apply_dropdown_choice(toolbox::Toolbox& toolbox, toolbox::InputName input, const std::string& value);

}  // namespace tavrik::ui::toolbox_chat

/*
 * Shows the translation settings as two stacked forms, offline and online, and keeps them in step
 * with the Toolbox. The line edits are bound directly to the Toolbox's inputs, so what is typed
 * lands there and save() only has to ask the Toolbox to store it. Changes of the Toolbox, the
 * address input or the offline Model lead to refresh(), which picks the form and updates the
 * provider name, the model list and the fetch button. Dropdown menus are filled each time they
 * open, and a chosen row passes through apply_dropdown_choice back into the inputs.
 */
#include "ui/translation/settings_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/text_trim.h"
#include "ui/kit/app_state.h"
#include "ui/kit/busy_button.h"
#include "ui/kit/widgets.h"
#include "ui/toolbox/helpers.h"
#include "ui/toolbox/log_panel.h"
#include "ui/toolbox/outside_text.h"
#include "ui/toolbox/settings_actions.h"
#include "ui/toolbox/text_input.h"
#include "ui/translation/chat_actions.h"
#include "ui/translation/offline.h"

namespace tavrik::ui::toolbox_chat {

namespace {

using toolbox::input_text;
using toolbox::InputName;

// Returns the section and hands its row layout back through rows. Each call overwrites that
// pointer, so a caller reusing one variable must finish a section's rows before it starts the next
// section.
QWidget* settings_section(const QString& title, QWidget* parent, QVBoxLayout*& rows) {
    auto* section = new QWidget(parent);
    rows = new QVBoxLayout(section);
    rows->setContentsMargins(0, 0, 0, 12);
    rows->setSpacing(4);
    auto* label = new QLabel(title, section);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 600;"));
    rows->addWidget(label);
    return section;
}

// The edit keeps no separate value: binding ties it to the Toolbox input, so dropdown choices
// written to that input and typed text meet in the same place.
QLineEdit* input_edit(toolbox::Toolbox& toolbox, InputName name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("tool-input-") + QString::fromUtf8(toolbox::input_name(name)));
    toolbox::bind_line_edit(toolbox.input(name), *edit);
    return edit;
}

// Fetched model names count only for the address they were fetched from. After a fetch for address
// A, typing B hides the list, and typing A again shows it without a new fetch; spaces around the
// typed address do not matter.
bool model_list_shown(const toolbox::Toolbox& toolbox) {
    const auto& chat = toolbox.chat;
    return !chat.remote_models.empty() &&
           chat.remote_models_endpoint == text::trim(input_text(toolbox, InputName::Endpoint));
}

}  // namespace

// The dialog deletes itself when closed, so callers must not keep a plain pointer to it beyond
// that. The forms must exist before watch_model() runs at the end, because its refresh() uses
// their widgets.
TranslationSettingsDialog::TranslationSettingsDialog(toolbox::Toolbox& toolbox, QWidget* window)
    : QDialog(window), toolbox_(&toolbox) {
    setObjectName("translation-settings-dialog");
    setWindowTitle(QStringLiteral("翻译设置"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(640);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    auto* body = new QWidget(this);
    body->setObjectName("tool-translation-config");
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    forms_ = new QStackedWidget(body);
    offline_form_ = build_offline_form();
    online_form_ = build_online_form();
    forms_->addWidget(offline_form_);
    forms_->addWidget(online_form_);
    body_layout->addWidget(forms_);
    column->addWidget(body);

    auto* footer = new QHBoxLayout();
    footer->addStretch(1);
    QPushButton* save_button = primary_button("tool-save-settings", QStringLiteral("保存并应用"), this);
    connect(save_button, &QPushButton::clicked, this, &TranslationSettingsDialog::save);
    footer->addWidget(save_button);
    column->addLayout(footer);

    connect(&toolbox, &toolbox::Toolbox::changed, this, &TranslationSettingsDialog::refresh);
    // The provider name, the list's visibility and the fetch button depend on the address, so they
    // have to follow it while the user types.
    connect(&toolbox.input(InputName::Endpoint), &toolbox::TextInput::text_changed, this,
            &TranslationSettingsDialog::refresh);
    auto watch_model = [this] {
        if (offline::Model* model = AppState::instance().model()) {
            // The unique connection keeps one redraw per change when model_changed reports the
            // same Model again. It works only with a member function as the slot; a lambda could
            // not be recognised as a duplicate.
            connect(model, &offline::Model::changed, this, &TranslationSettingsDialog::refresh, Qt::UniqueConnection);
        }
        refresh();
    };
    connect(&AppState::instance(), &AppState::model_changed, this, watch_model);
    watch_model();
}

QWidget* TranslationSettingsDialog::build_offline_form() {
    auto* form = new QWidget(this);
    form->setObjectName("tool-translation-offline");
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* rows = nullptr;
    layout->addWidget(settings_section(QStringLiteral("离线翻译 · 英语 → 简体中文"), form, rows));
    rows->addWidget(toolbox::render_log_panel(*toolbox_, form));
    return form;
}

// Builds two sections with the shared rows pointer, which moves to the second section at its
// settings_section call. The provider button starts without text; refresh() fills it in from the
// address.
QWidget* TranslationSettingsDialog::build_online_form() {
    toolbox::Toolbox& toolbox = *toolbox_;
    auto* form = new QWidget(this);
    form->setObjectName("tool-translation-online");
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);

    QVBoxLayout* rows = nullptr;
    layout->addWidget(settings_section(QStringLiteral("常规"), form, rows));
    rows->addWidget(toolbox::render_log_panel(toolbox, form));
    QWidget* language = form_label(QStringLiteral("目标语言"), form);
    row_layout(language)->addWidget(input_edit(toolbox, InputName::Language, language), 1);
    row_layout(language)->addWidget(dropdown(
        "tool-chat-languages", InputName::Language, QStringLiteral("选择语言"), [] { return language_presets(); },
        language));
    rows->addWidget(language);

    layout->addWidget(settings_section(QStringLiteral("翻译服务"), form, rows));
    QWidget* address = form_label(QStringLiteral("API 地址"), form);
    row_layout(address)->addWidget(input_edit(toolbox, InputName::Endpoint, address), 1);
    provider_ = dropdown(
        "tool-chat-provider", InputName::Endpoint, QString(), [] { return provider_presets(); }, address);
    row_layout(address)->addWidget(provider_);
    rows->addWidget(address);
    QWidget* key = form_label(QStringLiteral("API 密钥"), form);
    row_layout(key)->addWidget(input_edit(toolbox, InputName::Key, key), 1);
    rows->addWidget(key);
    QWidget* model = form_label(QStringLiteral("模型"), form);
    row_layout(model)->addWidget(input_edit(toolbox, InputName::Model, model), 1);
    model_list_ = dropdown(
        "tool-chat-model-list", InputName::Model, QStringLiteral("选择模型"),
        [target = toolbox_] {
            // Runs at each opening of the menu, so it offers the names of the latest fetch. A
            // Toolbox that is gone gives an empty list.
            std::vector<DropdownOption> options;
            if (target) {
                for (const auto& name : target->chat.remote_models) options.push_back({name, name});
            }
            return options;
        },
        model);
    row_layout(model)->addWidget(model_list_);
    fetch_ = new BusyButton("tool-chat-fetch-models", QStringLiteral("获取模型"), nullptr, model);
    connect(fetch_, &QPushButton::clicked, this, [this] {
        if (toolbox_) fetch_model_list(*toolbox_);
    });
    row_layout(model)->addWidget(fetch_);
    rows->addWidget(model);
    layout->addStretch(1);
    return form;
}

// The options function is stored and called on aboutToShow, so both the rows and the check mark
// reflect the state at opening time. The menu is a child of the button and goes away with it.
QPushButton* TranslationSettingsDialog::dropdown(const QString& id, InputName input, const QString& text,
                                                 std::function<std::vector<DropdownOption>()> options,
                                                 QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(id);
    button->setCursor(Qt::PointingHandCursor);
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("dropdown-menu:") + id);
    menu->setMinimumWidth(160);
    menu->setMaximumWidth(260);
    connect(menu, &QMenu::aboutToShow, this, [this, menu, input, options = std::move(options)] {
        if (toolbox_) dropdown_menu_rows(*menu, *toolbox_, input, options());
    });
    button->setMenu(menu);
    return button;
}

// Safe to repeat: it only reads the Toolbox and the offline switch and writes to widgets. After
// the Toolbox is destroyed it does nothing, and the dialog keeps its last look.
void TranslationSettingsDialog::refresh() {
    if (!toolbox_) return;
    const bool offline = offline_switch_on();
    forms_->setCurrentWidget(offline ? offline_form_ : online_form_);
    const std::string endpoint = input_text(*toolbox_, InputName::Endpoint);
    provider_->setText(QString::fromStdString(provider_name(endpoint)));
    model_list_->setVisible(model_list_shown(*toolbox_));
    const bool fetching = toolbox_->chat.model_list_in_flight;
    // Fetching needs an address that is not blank, and waits for a running fetch, so a second
    // click cannot start another one meanwhile.
    fetch_->setEnabled(!text::is_blank(endpoint) && !fetching);
    fetch_->set_busy(fetching);
}

// When saving fails the dialog stays open with the inputs as typed. accept() also leads to
// deletion through WA_DeleteOnClose, so nothing here may use the dialog after it.
void TranslationSettingsDialog::save() {
    if (toolbox::on_save_settings(toolbox_)) accept();
}

// The window must not be null. The visibility test passes over a dialog that is already closed but
// still waits for its deferred deletion, so the caller does not get one about to vanish.
TranslationSettingsDialog* open_settings_dialog(toolbox::Toolbox& toolbox, QWidget* window) {
    if (auto* open = window->findChild<TranslationSettingsDialog*>(); open != nullptr && open->isVisible()) {
        return open;
    }
    auto* dialog = new TranslationSettingsDialog(toolbox, window);
    dialog->show();
    return dialog;
}

void dropdown_menu_rows(QMenu& menu, toolbox::Toolbox& toolbox, InputName input,
                        const std::vector<DropdownOption>& options) {
    // Clearing deletes the rows the menu owns together with their connections; otherwise each
    // opening would add the options again.
    menu.clear();
    const std::string current = input_text(toolbox, input);
    QPointer<toolbox::Toolbox> target(&toolbox);
    for (const auto& option : options) {
        QAction* row = menu.addAction(toolbox::label_text(option.label));
        row->setCheckable(true);
        row->setChecked(option_checked(option, current));
        row->setData(QString::fromStdString(option.value));
        // The handler outlives this call and the options vector, so it copies the value and holds
        // the Toolbox through a QPointer. Choosing the row already checked writes the same value
        // again, and the next opening sets the marks anew.
        QObject::connect(row, &QAction::triggered, &menu, [target, input, value = option.value] {
            if (target) apply_dropdown_choice(*target, input, value);
        });
    }
}

// The comparison must come before set_text, which would make the two addresses equal. Choosing the
// address already entered, even with spaces around it, keeps the key and the model. Clearing first
// means the new address is never paired with the old key.
void apply_dropdown_choice(toolbox::Toolbox& toolbox, InputName input, const std::string& value) {
    if (input == InputName::Endpoint && value != text::trim(input_text(toolbox, InputName::Endpoint))) {
        toolbox.input(InputName::Key).clear();
        toolbox.input(InputName::Model).clear();
    }
    toolbox.input(input).set_text(QString::fromStdString(value));
    toolbox.notify();
}

}  // namespace tavrik::ui::toolbox_chat

/*
 * Builds the chat page once and then keeps it in step with the Toolbox. User actions go out
 * through Toolbox helper functions, while change signals from the Toolbox, its inputs and the
 * offline model come back into refresh(), which derives the display again. The list is rebuilt
 * only when the messages differ; otherwise just the translation states are updated in place.
 * Channel chips are likewise rebuilt only for new channels or a new selection. The Toolbox is held
 * by a guarded pointer, so the handlers test it before use.
 */
#include "ui/translation/chat_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <set>

#include "ui/kit/app_state.h"
#include "ui/kit/assets.h"
#include "ui/kit/widgets.h"
#include "ui/toolbox/helpers.h"
#include "ui/toolbox/menus.h"
#include "ui/toolbox/outside_text.h"
#include "ui/toolbox/text_input.h"
#include "ui/translation/chat_actions.h"
#include "ui/translation/chat_log_view.h"
#include "ui/translation/chat_messages.h"
#include "ui/translation/offline.h"

namespace tavrik::ui::toolbox_chat {

namespace {

using toolbox::InputName;

QLabel* muted_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Texts such as log errors are shown literally, even if they contain something that looks like
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size: 12px; color: #787C86;"));
    return label;
}

QPushButton* chip(const QString& id, const QString& label, bool selected, QWidget* parent) {
    auto* button = new QPushButton(toolbox::label_text(label), parent);
    button->setObjectName(id);
    // Checkable gives the selected look through the :checked style, but also means a click flips
    // the button by itself; refresh_chips() sets it right again.
    button->setCheckable(true);
    button->setChecked(selected);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #E1E4E8; border-radius: 12px; padding: 2px 10px; background: #FFFFFF; }"
        "QPushButton:checked { border-color: #46AAAD; background: #EBF7F7; color: #237977; }"));
    return button;
}

}  // namespace

ChatPanel::ChatPanel(toolbox::Toolbox& toolbox, QWidget* parent) : QWidget(parent), toolbox_(&toolbox) {
    setObjectName("tool-chat-panel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout();
    role_ = new QPushButton(this);
    role_->setObjectName("tool-chat-role");
    role_->setCursor(Qt::PointingHandCursor);
    connect(role_, &QPushButton::clicked, this, &ChatPanel::show_menu);
    header->addWidget(role_);
    header->addStretch(1);
    offline_ = muted_label(QStringLiteral("离线 · 英译中"), this);
    offline_->setObjectName("tool-chat-offline");
    header->addWidget(offline_);
    auto* settings = new QPushButton(QStringLiteral("设置"), this);
    settings->setObjectName("tool-service-toggle");
    settings->setIcon(icon("icons/settings.svg", rgb(kTextColor)));
    settings->setCursor(Qt::PointingHandCursor);
    connect(settings, &QPushButton::clicked, this, [this] {
        if (toolbox_) open_translation_settings(*toolbox_);
    });
    header->addWidget(settings);
    column->addLayout(header);

    folder_hint_ = muted_label(QStringLiteral("请选择 EVE 聊天日志目录"), this);
    folder_hint_->setObjectName("tool-chat-folder-hint");
    column->addWidget(folder_hint_);

    auto* channel_row = new QHBoxLayout();
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("tool-chat-channels");
    scroll->setWidgetResizable(true);
    // The scroll area keeps a fixed height, so many channels scroll sideways instead of taking
    // room from the list.
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(36);
    chips_ = new QWidget(scroll);
    chips_layout_ = new QHBoxLayout(chips_);
    chips_layout_->setContentsMargins(0, 0, 0, 0);
    chips_layout_->setSpacing(6);
    scroll->setWidget(chips_);
    channel_row->addWidget(scroll, 1);
    count_ = muted_label(QString(), this);
    count_->setObjectName("tool-chat-count");
    channel_row->addWidget(count_);
    column->addLayout(channel_row);

    error_ = muted_label(QString(), this);
    error_->setObjectName("tool-chat-error");
    error_->setWordWrap(true);
    column->addWidget(error_);
    empty_ = muted_label(QStringLiteral("暂无聊天记录"), this);
    empty_->setObjectName("tool-chat-empty");
    empty_->setAlignment(Qt::AlignCenter);
    // This label and the list share the same stretch; refresh() never shows both, so whichever is
    // visible fills the page.
    column->addWidget(empty_, 1);
    log_ = new ChatLogView(this);
    column->addWidget(log_, 1);
    log_->on_translate = [this](const ChatRow& row) {
        if (toolbox_) translate_message(*toolbox_, row.key, row.text);
    };
    log_->on_copy = [this](const ChatRow& row) {
        if (!toolbox_ || !row.state) return;
        // Only a finished translation is copied; get_if gives null for the other states.
        if (const auto* done = std::get_if<TranslationDone>(&*row.state)) copy_translation(*toolbox_, done->text);
    };

    connect(&toolbox, &toolbox::Toolbox::changed, this, &ChatPanel::refresh);
    connect(&toolbox.input(InputName::Logs), &toolbox::TextInput::text_changed, this, &ChatPanel::refresh);
    connect(&toolbox.input(InputName::Language), &toolbox::TextInput::text_changed, this, &ChatPanel::refresh);
    // Runs again whenever the application's model changes, to follow the new one. The unique
    // connection keeps a repeated call with the same model from calling refresh() twice per
    // change; it works because the slot is a member function, not a lambda.
    auto watch_model = [this] {
        if (offline::Model* model = AppState::instance().model()) {
            connect(model, &offline::Model::changed, this, &ChatPanel::refresh, Qt::UniqueConnection);
        }
        refresh();
    };
    connect(&AppState::instance(), &AppState::model_changed, this, watch_model);
    // Does the first fill, so it must come after the widgets are created: refresh() uses them
    // without null checks.
    watch_model();
}

void ChatPanel::refresh() {
    if (!toolbox_) return;
    toolbox::Toolbox& toolbox = *toolbox_;
    // Comes before the chat state is read, so what is shown reflects the state after the sync.
    sync_target_language(toolbox);
    const auto& chat = toolbox.chat;
    // Holds pointers into the Toolbox's messages, used only within this call; the rows made below
    // copy what they need.
    const auto visible =
        visible_chat_messages(chat.chat_messages, chat.chat_character_filter, chat.chat_channel_filter);

    role_->setText(chat.chat_character_filter ? toolbox::label_text(*chat.chat_character_filter)
                                              : QStringLiteral("全部角色"));
    offline_->setVisible(chat.translation_offline);
    folder_hint_->setVisible(toolbox.input(InputName::Logs).text().isEmpty());
    refresh_chips(chat_channels(chat.chat_messages, chat.chat_character_filter), chat.chat_channel_filter);
    count_->setText(QStringLiteral("%1 条").arg(visible.size()));
    error_->setVisible(chat.chat_log_error.has_value());
    if (chat.chat_log_error) error_->setText(QString::fromStdString(*chat.chat_log_error));
    // An error takes the place of the empty notice. Messages already loaded stay visible beside an
    // error.
    empty_->setVisible(visible.empty() && !chat.chat_log_error);
    log_->setVisible(!visible.empty());

    // A message with no entry under its key has no state, and its row shows no translation block.
    auto state_of = [&](const ChatRow& row) -> std::optional<TranslationState> {
        auto it = chat.translations.find(row.key);
        if (it == chat.translations.end()) return std::nullopt;
        return it->second;
    };
    ChatLogModel* model = log_->log_model();
    if (!model->same_messages(visible)) {
        std::vector<ChatRow> rows;
        rows.reserve(visible.size());
        for (const auto* message : visible) {
            // The row is made without a state first because the lookup needs the key that
            // make_chat_row() computes.
            rows.push_back(make_chat_row(*message, std::nullopt));
            rows.back().state = state_of(rows.back());
        }
        model->set_rows(std::move(rows));
        // The new rows already carry their states and the model reset makes the view lay out
        // again, so nothing is left to update.
        return;
    }
    bool changed = false;
    for (int i = 0; i < static_cast<int>(model->rows().size()); ++i) {
        // set_state() stands on the left so that it runs for every row. With changed first, the ||
        // would skip the remaining rows after the first change.
        changed = model->set_state(i, state_of(model->row(i))) || changed;
    }
    // A state change can alter a row's height, for example when a one-line pending text becomes a
    // longer translation.
    if (changed) log_->relayout();
}

void ChatPanel::refresh_chips(const std::vector<std::string>& channels, const std::optional<std::string>& selected) {
    // The outer optional is empty until the chips are first built; the inner one is empty when all
    // channels are selected. So the first call builds the "all" chip even with no channels and no
    // selection.
    if (shown_selection_ && *shown_selection_ == selected && shown_channels_ == channels) {
        // A click on the chosen chip toggles its look off while the filter stays: draw it
        // chosen again, and every other chip as it is.
        for (auto* button : chips_->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
            // The "all" chip has no such property, so an invalid value marks it; it is checked
            // when nothing is selected.
            const QVariant channel = button->property("channel");
            button->setChecked(channel.isValid() ? selected == channel.toString().toStdString() : !selected);
        }
        return;
    }
    shown_channels_ = channels;
    shown_selection_ = selected;
    // takeAt() only detaches an item, so the widget and the item are both deleted here. The
    // trailing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = chips_layout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QPushButton* all = chip("tool-chat-channel-all", QStringLiteral("全部频道"), !selected, chips_);
    connect(all, &QPushButton::clicked, this, [this] {
        if (toolbox_) clear_chat_channel_filter(*toolbox_);
    });
    chips_layout_->addWidget(all);
    for (const auto& channel : channels) {
        const QString name = QString::fromStdString(channel);
        QPushButton* button = chip("tool-chat-channel-" + name, name, selected == channel, chips_);
        // Keeps the plain channel name, since the visible label goes through label_text() and may
        // not equal it.
        button->setProperty("channel", name);
        // The channel is captured by value because the list passed in may be gone by the time of a
        // click.
        connect(button, &QPushButton::clicked, this, [this, channel] {
            if (toolbox_) select_chat_channel(*toolbox_, channel);
        });
        chips_layout_->addWidget(button);
    }
    // Keeps the chips packed to the left when they do not fill the row.
    chips_layout_->addStretch(1);
}

void ChatPanel::show_menu() {
    if (!toolbox_) return;
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu must outlive this call; it deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName("tool-chat-role-menu");
    const auto names = chat_characters(toolbox_->chat.chat_messages);
    toolbox::chat_role_menu(*menu, toolbox_->chat.chat_character_filter,
                            std::set<std::string>(names.begin(), names.end()), toolbox_);
    // Opens with its corner at the button's bottom left, converted to the screen coordinates
    // popup() expects.
    menu->popup(role_->mapToGlobal(QPoint(0, role_->height())));
}

QWidget* render_chat_panel(toolbox::Toolbox& toolbox, QWidget* parent) { return new ChatPanel(toolbox, parent); }

}  // namespace tavrik::ui::toolbox_chat

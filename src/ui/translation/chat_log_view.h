#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/logs/chat_message.h"
#include "ui/toolbox/translation_state.h"

// The chat panel's message list ("tool-chat-log"): one painted row per message, so that
// 500 wrapped rows build and re-lay out quickly. A row's element ids are item data
// (ElementIdsRole) rather than widgets: "tool-msg-{}", its body "tool-msg-translate-{}",
// and, with a translation, "tool-msg-result-{}" and (when done) "tool-msg-copy-{}".
namespace tavrik::ui::toolbox_chat {

// What one row shows.
struct ChatRow {
    std::string id;   // the message's own identifier
    std::string key;  // its translation identity
    std::string text;
    QString sender;
    QString channel;
    QString time;  // "%H:%M:%S" of the log time, UTC
    QString body;
    QString avatar;  // the sender's first character, or "?"
    std::optional<TranslationState> state;

    // Layout cache: the height for the width it was computed at.
    mutable int cached_width = -1;
    mutable int cached_height = 0;
};

ChatRow make_chat_row(const tools::logs::ChatMessage& message, std::optional<TranslationState> state);

// The text and colour a translation shows with.
QString translation_text(const TranslationState& state);
QColor translation_color(const TranslationState& state);

class ChatLogModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,  // the message's identifier
        ElementIdsRole,             // QStringList of the row's element ids
        TranslateEnabledRole,       // the body reacts to a click
        ResultTextRole,             // the translation block's text (invalid: no block)
        ResultColorRole,
        KeyRole,
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<ChatRow>& rows() const { return rows_; }
    const ChatRow& row(int i) const { return rows_[static_cast<std::size_t>(i)]; }
    // Same messages as shown: true.
    bool same_messages(const std::vector<const tools::logs::ChatMessage*>& messages) const;
    void set_rows(std::vector<ChatRow> rows);
    // Updates one row's translation; true when it changed.
    bool set_state(int i, std::optional<TranslationState> state);

private:
    std::vector<ChatRow> rows_;
};

class ChatRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the parts of a row lie within its rectangle.
    static QRect body_rect(const QRect& row, const ChatRow& data);
    static std::optional<QRect> copy_rect(const QRect& row, const ChatRow& data);
};

class ChatLogView final : public QListView {
    Q_OBJECT
public:
    explicit ChatLogView(QWidget* parent = nullptr);

    ChatLogModel* log_model() const { return model_; }
    // The row showing this message, or -1.
    int row_of(const std::string& id) const;
    // Lays the rows out again after their content changed.
    void relayout() { scheduleDelayedItemsLayout(); }

    std::function<void(const ChatRow&)> on_translate;  // a click on an enabled body
    std::function<void(const ChatRow&)> on_copy;       // a click on "复制"

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ChatLogModel* model_;
};

}  // namespace tavrik::ui::toolbox_chat

/*
 * Draws a closed box with the chosen entry's title and, on a left click, opens a popup with a
 * search field over a list. Typing runs filter(), which rebuilds the list from the state's
 * entries. A click on an entry runs pick(), which confirms its value to the state, and the state's
 * changed signal leads back to refresh() and the box text. search_ and list_ belong to the popup,
 * so code outside open_list() tests popup_ before using them.
 */
#include "ui/settings_sync/role_select.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/kit/widgets.h"

namespace tavrik::ui::settings_sync {

namespace {

// A list item carries the title as its display text and the other two parts under these roles:
// pick() and shown_values() work with the value, the delegate draws the subtitle.
constexpr int kValueRole = Qt::UserRole;
constexpr int kSubtitleRole = Qt::UserRole + 1;
const char* kPlaceholder = "请选择";

}  // namespace

void RoleOptionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
        painter->fillRect(option.rect, QColor(0xF7, 0xF8, 0xFA));
    }
    // The 5 px taken off at top and bottom are the 10 px that sizeHint() adds to the two line
    // heights; change them together.
    const QRect r = option.rect.adjusted(10, 5, -10, -5);
    QFont title = option.font;
    title.setPixelSize(13);
    painter->setFont(title);
    painter->setPen(QColor(0x17, 0x1B, 0x26));
    const int title_height = QFontMetrics(title).height();
    painter->drawText(
        QRect(r.left(), r.top(), r.width(), title_height), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(title).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, r.width()));
    QFont subtitle = option.font;
    subtitle.setPixelSize(11);
    painter->setFont(subtitle);
    painter->setPen(rgb(kMutedTextColor));
    painter->drawText(
        QRect(r.left(), r.top() + title_height, r.width(), QFontMetrics(subtitle).height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(subtitle).elidedText(index.data(kSubtitleRole).toString(), Qt::ElideRight, r.width()));
    painter->restore();
}

QSize RoleOptionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Measured with the same pixel sizes as paint() uses, or the second line would be cut: line
    // heights of 17 and 14 give a row of 41.
    QFont title = option.font;
    title.setPixelSize(13);
    QFont subtitle = option.font;
    subtitle.setPixelSize(11);
    return {200, QFontMetrics(title).height() + QFontMetrics(subtitle).height() + 10};
}

RoleSelect::RoleSelect(RoleSelectState* state, QWidget* parent) : QFrame(parent), state_(state) {
    setObjectName("sync-source-select");
    setMinimumWidth(160);
    setMaximumWidth(300);
    setFixedHeight(30);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(
        QStringLiteral("#sync-source-select { border: 1px solid #e4e5e8; border-radius: 4px; background: #ffffff; }"
                       "#sync-source-select:disabled { background: #f7f8fa; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 8, 0);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setObjectName("sync-source-select-text");
    layout->addWidget(text_, 1);
    layout->addWidget(icon_widget("icons/chevron-down.svg", 14, kMutedTextColor, this));

    if (state_) connect(state_, &RoleSelectState::changed, this, &RoleSelect::refresh);
    refresh();
}

void RoleSelect::refresh() {
    if (!state_) return;
    QString shown;
    for (const auto& item : state_->items()) {
        // A choice that no entry carries leaves the text empty, so the placeholder appears in its
        // muted colour. With duplicate values the last entry wins.
        if (state_->selected() && item.value == *state_->selected()) shown = item.title;
    }
    text_->setText(shown.isEmpty() ? QString::fromUtf8(kPlaceholder) : shown);
    text_->setStyleSheet(shown.isEmpty() ? QStringLiteral("color: #787c86; font-size: 13px;")
                                         : QStringLiteral("color: #171b26; font-size: 13px;"));
    // Entries may be replaced while the list is open; filtering again shows the new ones under the
    // text already typed.
    if (list_open()) filter();
}

QString RoleSelect::shown_text() const { return text_->text(); }

void RoleSelect::filter() {
    if (!popup_) return;
    list_->clear();
    if (!state_) return;
    for (const auto& option : state_->items()) {
        if (!option.matches(search_->text())) continue;
        auto* item = new QListWidgetItem(option.title, list_);
        item->setData(kValueRole, option.value);
        item->setData(kSubtitleRole, option.subtitle);
    }
}

void RoleSelect::open_list(const QString& query) {
    if (!isEnabled()) return;
    if (!popup_) {
        // A Qt::Popup window closes on a click outside it. Closing deletes it, popup_ then reads
        // null, and the next opening builds a fresh one.
        popup_ = new QFrame(this, Qt::Popup);
        popup_->setAttribute(Qt::WA_DeleteOnClose);
        popup_->setObjectName("sync-source-popup");
        popup_->setStyleSheet(QStringLiteral("#sync-source-popup { background: #ffffff; border: 1px solid #e4e5e8; }"));
        auto* popup_layout = new QVBoxLayout(popup_);
        popup_layout->setContentsMargins(4, 4, 4, 4);
        search_ = new QLineEdit(popup_);
        search_->setObjectName("sync-source-search");
        search_->setPlaceholderText(QStringLiteral("搜索"));
        list_ = new QListWidget(popup_);
        list_->setObjectName("sync-source-list");
        list_->setItemDelegate(new RoleOptionDelegate(list_));
        list_->setMouseTracking(true);
        popup_layout->addWidget(search_);
        popup_layout->addWidget(list_);
        connect(search_, &QLineEdit::textChanged, this, [this] { filter(); });
        connect(list_, &QListWidget::itemClicked, this,
                [this](QListWidgetItem* item) { pick(item->data(kValueRole).toString()); });
    }
    search_->setText(query);
    // setText() signals only when the text differs, so an empty query on a new field would leave
    // the list empty without this call.
    filter();
    // A box 160 wide gets a list of 220, one 300 wide a list of 300.
    popup_->setFixedWidth(std::max(width(), 220));
    popup_->resize(popup_->width(), 280);
    popup_->move(mapToGlobal(QPoint(0, height())));
    popup_->show();
    search_->setFocus();
}

bool RoleSelect::list_open() const { return popup_ && popup_->isVisible(); }

QStringList RoleSelect::shown_values() const {
    QStringList values;
    if (!popup_) return values;
    for (int i = 0; i < list_->count(); ++i) values << list_->item(i)->data(kValueRole).toString();
    return values;
}

void RoleSelect::pick(const QString& value) {
    // Deletion on close is deferred to the event loop, so the list item whose click led here
    // outlives this call.
    if (popup_) popup_->close();
    if (state_) state_->confirm(value);
}

void RoleSelect::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) open_list();
    QFrame::mousePressEvent(event);
}

void RoleSelect::changeEvent(QEvent* event) {
    // The page disables the select while a job runs; closing the list then keeps a new source from
    // being picked in the middle of it.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && popup_) popup_->close();
    QFrame::changeEvent(event);
}

}  // namespace tavrik::ui::settings_sync

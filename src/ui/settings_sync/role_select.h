#pragma once

#include <QFrame>
#include <QPointer>
#include <QStyledItemDelegate>

#include "ui/settings_sync/role_option.h"

class QLineEdit;
class QListWidget;
class QLabel;

// The searchable select of RoleOption entries: a box showing the chosen entry (or "请选择")
// with a drop-down icon, and a list under it with a search field.
namespace tavrik::ui::settings_sync {

// The two-line look of one entry: the title in 13 px, the subtitle under it in 11 px muted.
class RoleOptionDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class RoleSelect final : public QFrame {
    Q_OBJECT
public:
    RoleSelect(RoleSelectState* state, QWidget* parent = nullptr);

    // Shows the state's entries and choice.
    void refresh();
    // Opens the list; `query` fills the search field.
    void open_list(const QString& query = {});
    bool list_open() const;
    // The entries the list shows for the current search, by value.
    QStringList shown_values() const;
    // Picks the shown entry of this value, as a click would.
    void pick(const QString& value);
    QString shown_text() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void filter();

    QPointer<RoleSelectState> state_;
    QLabel* text_ = nullptr;
    // The list is a window of its own, made when it opens and deleted when it closes.
    QPointer<QFrame> popup_;
    QLineEdit* search_ = nullptr;
    QListWidget* list_ = nullptr;
};

}  // namespace tavrik::ui::settings_sync

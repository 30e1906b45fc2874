#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ui/settings_sync/settings_sync.h"

class QLabel;
class QCheckBox;
class QPushButton;
class QVBoxLayout;
class QScrollArea;

namespace tavrik::ui {
class BusyButton;
}  // namespace tavrik::ui

// The settings-sync page: the source card (select, refresh, undo, copy), the target rows and
// the option rows. It shows the SettingsSync state and hands every click to its actions.
namespace tavrik::ui::settings_sync {

class RoleSelect;

// A check box row: the box, a title and an optional second line; a click anywhere toggles it.
class CheckRow final : public QFrame {
    Q_OBJECT
public:
    CheckRow(const QString& element_id, const QString& title, const QString& subtitle, bool ticked_background,
             QWidget* parent = nullptr);
    void set_ticked(bool ticked);
    bool ticked() const;
    QString title() const;
    // The second line; empty when the row has none.
    QString subtitle() const;

signals:
    void toggled(bool on);

protected:
    void mouseReleaseEvent(class QMouseEvent* event) override;

private:
    QCheckBox* box_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
};

class SettingsSyncPage final : public QWidget {
    Q_OBJECT
public:
    SettingsSyncPage(SettingsSync* sync, QWidget* parent = nullptr);

    // Draws the state as it is now (also called whenever the state changes).
    void refresh();

    RoleSelect* source_select() const { return select_; }
    // The target rows shown now, in order.
    const std::vector<CheckRow*>& target_rows() const { return target_rows_; }
    const std::array<CheckRow*, 6>& option_rows() const { return option_rows_; }

private:
    QFrame* card(QWidget* parent);
    QWidget* section_header(const QString& title, QWidget* parent);
    void keep_select_in_step();
    void show_target_rows();

    QPointer<SettingsSync> sync_;
    RoleSelect* select_ = nullptr;
    BusyButton* refresh_ = nullptr;
    BusyButton* undo_ = nullptr;
    BusyButton* copy_ = nullptr;
    QLabel* load_error_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* all_ = nullptr;
    QWidget* target_list_ = nullptr;
    QVBoxLayout* target_layout_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* empty_note_ = nullptr;  // beneath "未找到角色配置": where it looked, how to point elsewhere
    std::vector<CheckRow*> target_rows_;
    std::vector<std::string> row_keys_;
    bool rows_two_line_ = false;
    std::array<CheckRow*, 6> option_rows_{};
};

// Builds the settings-sync view as the toolbox does: an empty source select, a SettingsSync on
// it whose on_sync_source_selected hears the select's confirmations, and a first load.
SettingsSync* create_settings_sync(reference_dialog::DialogState* dialog, SyncServices services, QObject* parent);

}  // namespace tavrik::ui::settings_sync

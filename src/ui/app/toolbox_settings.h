#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

#include "ui/toolbox/main_window_pages.h"

class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace tavrik::ui::toolbox {
class Toolbox;
}

// The settings page ("设置"): a row of three tabs over one scrolling body per tab, so each
// tab keeps its own scroll position. Tab 2 ("频道预警") holds the Toolbox's view, which draws
// its channel-intel settings there.
namespace tavrik::ui::toolbox_settings {

// Tab labels by SettingsTab value.
inline constexpr std::array<const char*, 3> kTabLabels = {"软件更新", "聊天翻译", "频道预警"};

class SettingsPage final : public QWidget {
    Q_OBJECT
public:
    // `select_tab` is the window's tab listener, called with the clicked tab's index.
    SettingsPage(toolbox::Toolbox& toolbox, std::function<void(int)> select_tab, QWidget* parent);

    // Shows the tab (the window calls this on every redraw).
    void set_tab(SettingsTab tab);
    SettingsTab tab() const { return tab_; }
    QScrollArea* body(int index) const { return bodies_[static_cast<std::size_t>(index)]; }

private:
    std::function<void(int)> select_tab_;
    std::array<QPushButton*, 3> tabs_{};
    std::array<QScrollArea*, 3> bodies_{};
    QStackedWidget* stack_ = nullptr;
    SettingsTab tab_ = SettingsTab::SoftwareUpdate;
};

// The sections of tabs 0 and 1, filled by the updater and the offline translation (the
// version, update check and release history; the offline model card).
QWidget* software_update_section(QWidget* parent);
QWidget* offline_translation_card(QWidget* parent);
// "tools-check-update": starts an update check.
void on_check_for_updates();

}  // namespace tavrik::ui::toolbox_settings

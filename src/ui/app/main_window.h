#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>
#include <QWindow>

#include <array>
#include <cstdint>
#include <memory>

#include "ui/app/about.h"
#include "ui/toolbox/main_window_pages.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QStackedWidget;
class QVBoxLayout;

namespace tavrik::ui {

class SpringAnimation;
namespace toolbox {
class Toolbox;
}
namespace toolbox_settings {
class SettingsPage;
}

const char* page_label(ToolPage page);
const char* page_icon(ToolPage page);  // "icons/<name>.svg"

struct NavItem {
    ToolPage page;
    const char* label;
    const char* icon;
};
// The five main items in sidebar order, then the bottom group.
extern const std::array<NavItem, 5> kMainNavigation;
extern const std::array<NavItem, 2> kBottomNavigation;

inline constexpr int kSidebarExpandedWidth = 168;
inline constexpr int kSidebarCollapsedWidth = 76;
// The window's own title bar, and the line under it on the pages' frame.
inline constexpr int kTitleBarHeight = 40;
// The window opens at the default size, or as large as the primary screen's free area when
// that is smaller; it shrinks to the minimum, or to its screen's free area when that is
// smaller (the pages scroll).
inline constexpr QSize kDefaultWindowSize(1240, 800);
inline constexpr QSize kMinimumWindowSize(900, 620);

// The main tools window: sidebar over the seven pages, title bar, page host, and the
// mandatory-update screen while the update state requires a new version. It shows the
// run's one Toolbox: the first window builds it (and registers the quit hook that saves
// the preview layouts), every later window takes it and becomes its window.
class ToolsWindow final : public QWidget {
    Q_OBJECT
public:
    explicit ToolsWindow(QWidget* parent = nullptr);
    ~ToolsWindow() override;

    toolbox::Toolbox* toolbox() const;
    toolbox_settings::SettingsPage* settings_page() const { return settings_page_; }

    ToolPage page() const { return page_; }
    SettingsTab settings_tab() const { return settings_tab_; }
    bool sidebar_collapsed() const { return sidebar_collapsed_; }
    about::About* about() const { return about_; }
    int sidebar_width() const;
    bool showing_update_screen() const;

    // Listeners of the frame.
    void navigate_tool_page(ToolPage page);
    void toggle_sidebar();
    void select_settings_tab(int index);
    void open_channel_intel_settings();

    // Installed while a tray exists: closing then hides the window instead.
    void configure_main_window_close() { hide_on_close_ = true; }
    bool hides_on_close() const { return hide_on_close_; }
    bool main_window_should_close();
    void hide_main_window();
    void restore_main_window();

    // Redraws from the window's fields and the update state.
    void refresh();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* build_frame();
    QWidget* build_sidebar();
    QWidget* build_nav_button(const NavItem& item);
    QWidget* build_page_host();
    QWidget* build_update_screen();
    void refresh_update_screen();
    // Redraws whenever the application's update state changes.
    void watch_updater();

    void take_toolbox();
    void fit_minimum_to_screen();

    QPointer<toolbox::Toolbox> toolbox_;
    toolbox_settings::SettingsPage* settings_page_ = nullptr;
    ToolPage page_ = ToolPage::LocalWarning;
    SettingsTab settings_tab_ = SettingsTab::SoftwareUpdate;
    bool sidebar_collapsed_ = false;
    bool hide_on_close_ = false;
    QPointer<about::About> about_;

    QStackedLayout* root_ = nullptr;
    QWidget* frame_ = nullptr;
    QWidget* update_screen_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QLabel* brand_name_ = nullptr;
    QWidget* brand_row_ = nullptr;
    QPushButton* toggle_ = nullptr;
    QLabel* title_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* update_notes_ = nullptr;
    QWidget* update_card_ = nullptr;
    QPointer<QWidget> update_row_;
    std::unique_ptr<SpringAnimation> sidebar_animation_;
    QPointer<QWindow> watched_handle_;
    QMetaObject::Connection screen_watch_;
};

// Opens the main window (shown and focused when `visible`).
ToolsWindow* open_tools_window(bool visible);
// Brings the main window back, or opens a new one when it is gone.
void show_tools_window();

}  // namespace tavrik::ui

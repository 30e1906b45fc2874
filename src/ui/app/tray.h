#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

#include "core/error.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tavrik::ui {

// One event of the tray icon.
struct TrayIconEvent {
    enum class Button { Left, Right, Middle };
    enum class Kind { Click, DoubleClick, Other };
    int icon_id = 0;
    Button button = Button::Left;
    Kind kind = Kind::Click;
    bool released = true;
};

// The notification-area icon with its menu ("显示Vessik百宝箱", "退出") and the loop
// that drains its menu and icon events every 100 ms on the UI thread.
class Tray final : public QObject {
    Q_OBJECT
public:
    static constexpr int kLoopPeriodMs = 100;

    struct Actions {
        std::function<void()> show;  // show the main tools window
        std::function<void()> quit;  // quit the application
    };

    // Builds the icon and menu. With `require_system_tray` false the icon is not put
    // in a notification area (tests); the menu and queues work the same.
    static Result<std::unique_ptr<Tray>> build(Actions actions, bool require_system_tray = true);
    ~Tray() override;

    int icon_id() const { return icon_id_; }
    int show_item_id() const { return show_id_; }
    int exit_item_id() const { return exit_id_; }
    QMenu* menu() const { return menu_.get(); }

    // What the notification-area facility delivers; queued until the next pass.
    void post_menu_event(int item_id) { menu_events_.push_back(item_id); }
    void post_icon_event(const TrayIconEvent& event) { icon_events_.push_back(event); }

    // One pass of the loop: menu events first ("退出" ends the pass and the loop), then
    // icon events (a released left click or a left double click shows the window).
    void run_pass();
    bool loop_running() const { return loop_.isActive(); }
    // Takes the icon out of the notification area and stops the loop.
    void remove();

private:
    Tray(Actions actions);

    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::deque<int> menu_events_;
    std::deque<TrayIconEvent> icon_events_;
    QTimer loop_;
    int icon_id_ = 0;
    int show_id_ = 0;
    int exit_id_ = 0;
};

// What the user reads when the tray cannot be built (the error itself goes to the log).
QString tray_failure_text(const Error& error);

// Builds the tray into the application state and registers its removal at quit.
Result<> build_tray(bool require_system_tray = true);
// Quit hook: removes the tray (the icon disappears and the loop stops).
void remove_tray_on_quit();

}  // namespace tavrik::ui

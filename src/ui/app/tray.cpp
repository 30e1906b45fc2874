#include "ui/app/tray.h"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <atomic>

#include "core/version.h"
#include "ui/app/app.h"
#include "ui/app/main_window.h"
#include "ui/kit/app_state.h"
#include "ui/kit/assets.h"
#include "ui/kit/user_error.h"

namespace tavrik::ui {

namespace {

int next_id() {
    static std::atomic<int> id{1};
    return id.fetch_add(1);
}

}  // namespace

Tray::Tray(Actions actions) : actions_(std::move(actions)) {
    loop_.setInterval(kLoopPeriodMs);
    connect(&loop_, &QTimer::timeout, this, &Tray::run_pass);
}

Tray::~Tray() {
    loop_.stop();
    if (icon_) icon_->hide();
}

Result<std::unique_ptr<Tray>> Tray::build(Actions actions, bool require_system_tray) {
    std::unique_ptr<Tray> tray(new Tray(std::move(actions)));

    const QImage logo = QImage::fromData(app_logo_png(), "PNG");
    if (logo.isNull()) return fail(Error("无法创建托盘图标").caused_by("the embedded logo is not a PNG image"));
    const QImage small =
        logo.convertToFormat(QImage::Format_RGBA8888).scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QIcon icon(QPixmap::fromImage(small));
    if (icon.isNull()) return fail(Error("无法创建托盘图标").caused_by("empty icon image"));

    tray->menu_ = std::make_unique<QMenu>();
    QAction* show = tray->menu_->addAction(QString("显示") + kProductName);
    QAction* exit = tray->menu_->addAction("退出");
    if (show == nullptr || exit == nullptr) return fail(Error("无法创建托盘菜单"));
    tray->show_id_ = next_id();
    tray->exit_id_ = next_id();
    tray->icon_id_ = next_id();
    Tray* self = tray.get();
    const int show_id = tray->show_id_;
    const int exit_id = tray->exit_id_;
    connect(show, &QAction::triggered, self, [self, show_id] { self->post_menu_event(show_id); });
    connect(exit, &QAction::triggered, self, [self, exit_id] { self->post_menu_event(exit_id); });

    if (require_system_tray) {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            return fail(Error("当前桌面没有系统托盘"));
        }
        tray->icon_ = std::make_unique<QSystemTrayIcon>(icon);
        tray->icon_->setToolTip(kProductName);
        tray->icon_->setContextMenu(tray->menu_.get());
        const int icon_id = tray->icon_id_;
        connect(tray->icon_.get(), &QSystemTrayIcon::activated, self,
                [self, icon_id](QSystemTrayIcon::ActivationReason reason) {
                    TrayIconEvent event{.icon_id = icon_id};
                    switch (reason) {
                        case QSystemTrayIcon::Trigger:
                            event.kind = TrayIconEvent::Kind::Click;
                            break;
                        case QSystemTrayIcon::DoubleClick:
                            event.kind = TrayIconEvent::Kind::DoubleClick;
                            break;
                        case QSystemTrayIcon::MiddleClick:
                            event.button = TrayIconEvent::Button::Middle;
                            break;
                        default:
                            event.button = TrayIconEvent::Button::Right;
                            event.kind = TrayIconEvent::Kind::Other;
                            break;
                    }
                    self->post_icon_event(event);
                });
        tray->icon_->show();
    }
    tray->loop_.start();
    return tray;
}

void Tray::run_pass() {
    while (!menu_events_.empty()) {
        const int id = menu_events_.front();
        menu_events_.pop_front();
        if (id == exit_id_) {
            loop_.stop();
            menu_events_.clear();
            icon_events_.clear();
            if (actions_.quit) actions_.quit();
            return;
        }
        if (id == show_id_ && actions_.show) actions_.show();
    }
    while (!icon_events_.empty()) {
        const TrayIconEvent event = icon_events_.front();
        icon_events_.pop_front();
        if (event.icon_id != icon_id_ || event.button != TrayIconEvent::Button::Left) continue;
        const bool click = event.kind == TrayIconEvent::Kind::Click && event.released;
        if ((click || event.kind == TrayIconEvent::Kind::DoubleClick) && actions_.show) actions_.show();
    }
}

Result<> build_tray(bool require_system_tray) {
    auto tray = Tray::build({.show = [] { show_tools_window(); }, .quit = [] { request_quit(); }}, require_system_tray);
    if (!tray) return fail(tray.error());
    AppState::instance().set_tray(std::move(*tray));
    AppState::instance().add_quit_hook(remove_tray_on_quit);
    return {};
}

void Tray::remove() {
    loop_.stop();
    menu_events_.clear();
    icon_events_.clear();
    if (icon_) icon_->hide();
}

void remove_tray_on_quit() {
    auto tray = AppState::instance().take_tray();
    if (!tray) return;
    // The quit may come from the tray's own loop pass: delete it once that pass has returned.
    tray->remove();
    tray.release()->deleteLater();
}

QString tray_failure_text(const Error& error) {
    return "托盘创建失败：" + user_error_text(error) + "；关闭窗口将退出应用";
}

}  // namespace tavrik::ui

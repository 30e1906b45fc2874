#include "ui/app/app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include "core/log.h"
#include "platform/platform.h"
#include "tools/offline/model_files.h"
#include "ui/app/main_window.h"
#include "ui/app/tray.h"
#include "ui/kit/app_state.h"
#include "ui/kit/assets.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast.h"
#include "ui/translation/offline.h"
#include "ui/translation/translation_jobs.h"
#include "ui/updates/updater.h"
#include "updates/check.h"
#include "updates/helper.h"
#include "updates/release_notes.h"

namespace tavrik::ui {

namespace {

constexpr const char* kTarget = "tavrik::ui::app";

std::function<void()>& quit_handler() {
    static std::function<void()> handler = [] { QCoreApplication::quit(); };
    return handler;
}

}  // namespace

void set_quit_handler(std::function<void()> handler) {
    quit_handler() = std::move(handler);
}

void request_quit() {
    AppState::instance().run_quit_hooks();
    quit_handler()();
}

bool push_error_toast(const QString& text) {
    QWidget* window = AppState::instance().main_window();
    if (window == nullptr) return false;
    ToastHost* host = toast_host_of(window);
    if (host == nullptr) return false;
    host->push(ToastKind::Error, text);
    return true;
}

bool quit_when_last_window_closed() {
    if (AppState::instance().tray() != nullptr) return false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow() && widget->windowType() != Qt::ToolTip &&
            widget->windowType() != Qt::Popup) {
            return false;
        }
    }
    request_quit();
    return true;
}

void finish_health_check() {
    if (auto confirmed = updates::confirm_update_startup(); !confirmed) {
        log::error(kTarget, "update startup confirmation failed", {{"error", confirmed.error().full_text()}});
    }
    request_quit();
}

void start_app(const StartOptions& options) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app != nullptr) apply_theme(*app);
    // Sound stops and its stream closes before the application object goes.
    AppState::instance().add_quit_hook([] { platform::audio_output()->shut_down(); });

    if (options.health) {
        open_tools_window(false);
        QTimer::singleShot(0, app, [] { finish_health_check(); });
        return;
    }

    auto& state = AppState::instance();
    auto tray = build_tray(options.require_system_tray);
    open_tools_window(true);
    state.set_model(std::make_unique<offline::Model>(tools::offline::offline_translation_enabled(),
                                                     tools::offline::offline_model_ready()));
    register_translation_quit_hook();
    const bool auto_update = updates::auto_update_available(options.update_settings);
    state.set_updater(std::make_unique<updater::Updater>(updates::bundled_release_notes(), auto_update,
                                                         options.update_settings));
    log::debug(kTarget, "update state created", {{"auto_update", auto_update ? "true" : "false"}});

    if (auto_update) {
        if (auto record = updates::read_last_update_error(); record && *record) {
            push_error_toast(QString::fromStdString(**record));
        }
        state.add_quit_hook([settings = options.update_settings] { updater::on_install_update(settings); });
        updater::update_check_loop(*state.updater());
    }

    if (!tray) {
        const std::string text = tray.error().full_text();
        log::error(kTarget, "failed to initialize Windows tray", {{"error", text}});
        push_error_toast(QString::fromStdString("托盘创建失败：" + text + "；关闭窗口将退出应用"));
    }

    if (app != nullptr) {
        app->setQuitOnLastWindowClosed(false);
        QObject::connect(app, &QGuiApplication::lastWindowClosed, app, [] { quit_when_last_window_closed(); },
                         Qt::QueuedConnection);
    }
}

int run_app(int& argc, char** argv, bool health, const updates::UpdateSettings& update_settings) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("tavrik");
    QApplication::setApplicationDisplayName(QString());
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(app_logo())));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { AppState::instance().run_quit_hooks(); });
    QTimer::singleShot(0, &app, [health, update_settings] {
        start_app({.health = health, .update_settings = update_settings});
    });
    const int code = app.exec();
    AppState::instance().reset();
    return code;
}

}  // namespace tavrik::ui

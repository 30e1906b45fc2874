#include "ui/app/app.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/http.h"
#include "core/log.h"
#include "core/version.h"
#include "platform/platform.h"
#include "tools/offline/model_files.h"
#include "ui/app/main_window.h"
#include "ui/app/tray.h"
#include "ui/kit/app_state.h"
#include "ui/kit/assets.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast.h"
#include "ui/kit/user_error.h"
#include "ui/translation/offline.h"
#include "ui/translation/translation_jobs.h"
#include "ui/updates/updater.h"
#include "updates/check.h"
#include "updates/helper.h"
#include "updates/release_notes.h"

namespace tavrik::ui {

namespace {

std::function<void()>& quit_handler() {
    static std::function<void()> handler = [] { QCoreApplication::quit(); };
    return handler;
}

// How long the end of the run waits for background jobs that are already ending (an
// aborted transfer stops within one network wait) before the process ends without them.
constexpr int kJobGraceMs = 1000;

// Windows that keep the application alive: a popup or a tooltip never does.
bool counts_as_window(const QWidget* widget) {
    if (!widget->isWindow() || widget->testAttribute(Qt::WA_DontShowOnScreen)) return false;
    switch (widget->windowType()) {
        case Qt::Popup:
        case Qt::ToolTip:
        case Qt::SplashScreen:
        case Qt::Desktop:
            return false;
        default:
            return true;
    }
}

// Follows the application's windows, tool windows (previews, the intel overlay) included,
// and runs the observer once each close or destruction has been handled. Only a window on
// the screen holds the application: a hidden one (the previews hidden by "全部小窗" or the
// previews hotkey) does not, so without a tray closing the main window while the previews
// are hidden ends the program. Hiding a window is no close and runs nothing: the previews
// hotkey that hid them shows them again.
class WindowWatch final : public QObject {
public:
    using QObject::QObject;

    // Takes the windows already on the screen.
    void take_shown() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && counts_as_window(widget)) follow(widget);
        }
    }

    static bool any_shown() {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::any_of(windows.begin(), windows.end(),
                           [](const QWidget* w) { return counts_as_window(w) && w->isVisible(); });
    }

    bool eventFilter(QObject* object, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Close) return false;
        if (!object->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(object);
        if (!counts_as_window(widget)) return false;
        if (type == QEvent::Show) {
            follow(widget);
        } else {
            schedule();
        }
        return false;
    }

private:
    // A window destroyed without a close counts as closed.
    void follow(QWidget* widget) {
        std::erase_if(followed_, [](const QPointer<QWidget>& w) { return w.isNull(); });
        if (std::any_of(followed_.begin(), followed_.end(),
                        [widget](const QPointer<QWidget>& w) { return w == widget; }))
            return;
        followed_.emplace_back(widget);
        connect(widget, &QObject::destroyed, this, [this] { schedule(); });
    }

    void schedule() {
        if (scheduled_) return;
        scheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            scheduled_ = false;
            quit_when_last_window_closed();
        });
    }

    std::vector<QPointer<QWidget>> followed_;
    bool scheduled_ = false;
};

QPointer<WindowWatch>& window_watch() {
    static QPointer<WindowWatch> watch;
    return watch;
}

}  // namespace

void watch_windows() {
    auto* app = QCoreApplication::instance();
    if (app == nullptr || window_watch()) return;
    window_watch() = new WindowWatch(app);
    window_watch()->take_shown();
    app->installEventFilter(window_watch());
    // Qt's own rule ignores tool windows; the watch above decides instead.
    if (auto* gui = qobject_cast<QGuiApplication*>(app)) gui->setQuitOnLastWindowClosed(false);
}

void stop_watching_windows() { delete window_watch().data(); }

void set_quit_handler(std::function<void()> handler) { quit_handler() = std::move(handler); }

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
    auto& state = AppState::instance();
    if (state.tray() != nullptr || state.quitting()) return false;
    if (window_watch() && WindowWatch::any_shown()) return false;
    request_quit();
    return true;
}

void finish_health_check() {
    if (auto confirmed = updates::confirm_update_startup(); !confirmed) {
        log::error(kAppLogTarget, "update startup confirmation failed", {{"error", confirmed.error().full_text()}});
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
    state.set_updater(
        std::make_unique<updater::Updater>(updates::bundled_release_notes(), auto_update, options.update_settings));
    log::debug(kAppLogTarget, "update state created", {{"auto_update", auto_update ? "true" : "false"}});

    if (auto_update) {
        if (auto record = updates::read_last_update_error(); record && *record) {
            log::warn(kAppLogTarget, "last update installation failed", {{"error", **record}});
            push_error_toast(user_error_text(**record));
        }
        // What users read of an installation where nothing failed is no error.
        if (auto notice = updates::read_last_update_notice(); notice && *notice) {
            log::info(kAppLogTarget, "last update installation notice", {{"notice", **notice}});
            if (ToastHost* host = toast_host_of(state.main_window())) {
                host->push(ToastKind::Info, QString::fromStdString(**notice));
            }
        }
        state.add_quit_hook([settings = options.update_settings] { updater::on_install_update(settings); });
        updater::update_check_loop(*state.updater());
    }

    if (!tray) {
        log::error(kAppLogTarget, "failed to initialize Windows tray", {{"error", tray.error().full_text()}});
        push_error_toast(tray_failure_text(tray.error()));
    }

    watch_windows();
}

int run_app(int& argc, char** argv, bool health, const updates::UpdateSettings& update_settings) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("tavrik");
    QApplication::setApplicationDisplayName(QString());
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(app_logo())));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        AppState::instance().run_quit_hooks();
        http::abort_all_transfers();
    });
    QTimer::singleShot(
        0, &app, [health, update_settings] { start_app({.health = health, .update_settings = update_settings}); });
    const int code = app.exec();
    AppState::instance().reset();
    // Transfers were aborted at quit; a job still running after a short grace (a long
    // computation, a blocked file) is not waited for: the process ends without it.
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool->waitForDone(kJobGraceMs)) {
        log::warn(kAppLogTarget, "ending with background jobs still running",
                  {{"jobs", std::to_string(pool->activeThreadCount())}});
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace tavrik::ui

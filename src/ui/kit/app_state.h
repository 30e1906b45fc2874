#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace tavrik::ui {

class Tray;
namespace toolbox {
class Toolbox;
}
namespace offline {
class Model;
}
namespace updater {
class Updater;
}

// The application-wide state objects, one of each, reachable from any view on the
// UI thread, and the ordered quit hooks. Views of every folder reach it, so it is
// declared here; the application defines it (ui/app/app_state.cpp) and fills it.
class AppState final : public QObject {
    Q_OBJECT
public:
    static AppState& instance();

    // Tray icon and menu; present only while the tray exists.
    Tray* tray() const { return tray_.get(); }
    void set_tray(std::unique_ptr<Tray> tray);
    std::unique_ptr<Tray> take_tray();

    // The main tools window (a reopened window replaces the old handle).
    QWidget* main_window() const { return main_window_; }
    void set_main_window(QWidget* window) { main_window_ = window; }

    // The one tool view (ToolboxHandle), kept for the whole run and released by reset().
    toolbox::Toolbox* toolbox() const { return toolbox_.get(); }
    void set_toolbox(std::unique_ptr<toolbox::Toolbox> toolbox);

    offline::Model* model() const { return model_.get(); }
    void set_model(std::unique_ptr<offline::Model> model);
    updater::Updater* updater() const { return updater_.get(); }
    void set_updater(std::unique_ptr<updater::Updater> updater);

    // Quit hooks run once, in registration order, when the application quits.
    void add_quit_hook(std::function<void()> hook);
    void run_quit_hooks();
    bool quitting() const { return quitting_; }

    // Drops every object: at the end of the run, before the application goes, and between
    // test cases.
    void reset();

signals:
    void tray_changed();
    void model_changed();
    void updater_changed();

private:
    AppState();
    ~AppState() override;

    std::unique_ptr<Tray> tray_;
    QPointer<QWidget> main_window_;
    std::unique_ptr<toolbox::Toolbox> toolbox_;
    std::unique_ptr<offline::Model> model_;
    std::unique_ptr<updater::Updater> updater_;
    std::vector<std::function<void()>> quit_hooks_;
    bool quitting_ = false;
};

// Quits the application: the quit hooks run once, in order, then the loop ends
// (defined with the start-up in app.cpp).
void request_quit();
// Replaces what ending the loop does (tests keep their own loop running).
void set_quit_handler(std::function<void()> handler);

}  // namespace tavrik::ui

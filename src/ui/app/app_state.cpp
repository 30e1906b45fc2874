/*
 * Owns the tray, Toolbox, model and updater behind one instance, and signals when the tray, model
 * or updater is replaced. Quit hooks collect through add_quit_hook() and run together at quit.
 * reset() afterwards clears everything for a fresh start.
 */
#include "ui/kit/app_state.h"

#include <QWidget>

#include "ui/app/tray.h"
#include "ui/toolbox/toolbox.h"
#include "ui/translation/offline.h"
#include "ui/updates/updater.h"

namespace tavrik::ui {

AppState::AppState() = default;
AppState::~AppState() = default;

AppState& AppState::instance() {
    static AppState* state = new AppState();  // lives until the process ends
    return *state;
}

void AppState::set_tray(std::unique_ptr<Tray> tray) {
    tray_ = std::move(tray);
    emit tray_changed();
}

std::unique_ptr<Tray> AppState::take_tray() {
    auto tray = std::move(tray_);
    emit tray_changed();
    return tray;
}

void AppState::set_toolbox(std::unique_ptr<toolbox::Toolbox> toolbox) {
    toolbox_ = std::move(toolbox);
}

void AppState::set_model(std::unique_ptr<offline::Model> model) {
    model_ = std::move(model);
    emit model_changed();
}

void AppState::set_updater(std::unique_ptr<updater::Updater> updater) {
    updater_ = std::move(updater);
    emit updater_changed();
}

void AppState::add_quit_hook(std::function<void()> hook) {
    quit_hooks_.push_back(std::move(hook));
}

void AppState::run_quit_hooks() {
    if (quitting_) return;
    // Set before the hooks run, so a hook that asks to quit again returns at the check above.
    quitting_ = true;
    // The hooks run from a local list, so one that adds another hook does not disturb the loop.
    auto hooks = std::move(quit_hooks_);
    quit_hooks_.clear();
    for (auto& hook : hooks) hook();
}

void AppState::reset() {
    tray_.reset();
    // The Toolbox goes first: its release saves layouts and closes its own windows.
    toolbox_.reset();
    main_window_ = nullptr;
    model_.reset();
    updater_.reset();
    quit_hooks_.clear();
    quitting_ = false;
}

}  // namespace tavrik::ui

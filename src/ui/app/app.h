#pragma once

#include <QString>
#include <functional>
#include <string>

#include "ui/kit/app_state.h"
#include "updates/settings.h"

// Start-up and quit of the application.
namespace tavrik::ui {

// The log target of the application and its main window.
inline constexpr const char* kAppLogTarget = "tavrik::ui::app";

struct StartOptions {
    bool health = false;                           // a health run of a freshly installed version
    bool require_system_tray = true;               // tests build the tray without a notification area
    updates::UpdateSettings update_settings = {};  // the program's built-in values
};

// The start-up step, run once on the UI thread when the event loop starts: theme,
// then either the health check or tray, main window, state objects and quit rules.
void start_app(const StartOptions& options);

// Deferred step of the health check: writes the probe and quits in any case.
void finish_health_check();

// Shows an error toast in the main window; false when the window is gone.
bool push_error_toast(const QString& text);

// The window-closed observer: quits when no tray exists and no window of the
// application (main window, previews, intel overlay, dialogs) is on the screen any more;
// a hidden window (hidden previews) does not count. Returns whether it quit. start_app
// runs it after every window close once watch_windows() has begun to follow the windows.
bool quit_when_last_window_closed();
// Follows the application's windows from now on and runs the observer after each close.
void watch_windows();
// Forgets the windows and runs the observer no more (tests).
void stop_watching_windows();

// Creates the application with the embedded assets and runs it until it quits.
int run_app(int& argc, char** argv, bool health, const updates::UpdateSettings& update_settings);

}  // namespace tavrik::ui

// The application as the program runs it, with the update source given on the command line
// (base address, CA file). Once the update state exists it starts one update check; a line
// "quit" on standard input quits the application as the tray's exit item does.
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <string>

#include "core/log.h"
#include "ui/app/app.h"
#include "ui/kit/app_state.h"
#include "ui/updates/updater.h"

namespace {

void on_application() {
    auto* app = QCoreApplication::instance();
    QObject::connect(&tavrik::ui::AppState::instance(), &tavrik::ui::AppState::updater_changed, app, [app] {
        QTimer::singleShot(0, app, [] {
            tavrik::ui::updater::check_for_updates();
            std::puts("check started");
            std::fflush(stdout);
        });
    });
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, app);
    QObject::connect(input, &QSocketNotifier::activated, app, [input] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input->setEnabled(false);
            return;
        }
        if (std::string(buffer, static_cast<std::size_t>(n)).find("quit") != std::string::npos) {
            tavrik::ui::request_quit();
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (!tavrik::log::install()) return 3;
    tavrik::updates::UpdateSettings settings;
    settings.base_url = argv[1];
    settings.ca_file = argv[2];
    settings.executable = "/proc/self/exe";
    qAddPreRoutine(on_application);
    int qt_argc = 1;
    tavrik::ui::run_app(qt_argc, argv, false, settings);
    std::puts("run ended");
    return 0;
}

// Runs one alarm step through the process-wide audio output the way the program does,
// for the tests that need a process of their own (no sound server, quitting mid-alarm).
//
//   tavrik_local_warning_alarm_tool play FILE VOLUME | import FILE DATA_DIR | raise-and-quit FILE
//                                   | speak-and-quit TEXT
//
// play and import print "ok ..." or "error: <text>" and quit. raise-and-quit raises a
// member-list alarm with FILE as its sound, quits once the sound has started and
// ends the way the program does while the alarm's thread is still busy; speak-and-quit does the same
// with an alarm spoken (TEXT as its template) by the program's speech.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/exit.h"
#include "platform/platform.h"
#include "platform/speech.h"
#include "tools/local_warning/notifications.h"

using namespace tavrik;
namespace lw = tavrik::tools::local_warning;

namespace {

void report(const Result<std::string>& result) {
    if (result) {
        std::printf("ok %s\n", result->c_str());
    } else {
        std::printf("error: %s\n", result.error().full_text().c_str());
    }
    std::fflush(stdout);
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) return 2;
    auto output = platform::audio_output();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [output] { output->shut_down(); });
    std::thread worker;
    QTimer::singleShot(0, &app, [&] {
        if (args[0] == "raise-and-quit" || args[0] == "speak-and-quit") {
            lw::Settings settings;
            lw::AlarmServices services;
            services.audio = output;
            services.speak = [](std::string_view, std::uint16_t, bool) -> Result<> { return {}; };
            if (args[0] == "raise-and-quit") {
                settings.local_alarm_sound = args[1];
            } else {
                settings.local_voice_template = args[1];
                services.speak = [speech = platform::create_speech(output)](std::string_view text, std::uint16_t volume,
                                                                            bool chinese) {
                    return speech->speak_text(text, volume, chinese);
                };
            }
            lw::raise_local_alarm(services, "local:Me:Jita:1:A", "Jita", 1, settings);
            // Quit while the alarm plays.
            QTimer::singleShot(500, &app, &QCoreApplication::quit);
            return;
        }
        worker = std::thread([&] {
            if (args[0] == "play" && args.size() == 3) {
                auto played = lw::play_alarm_sound(*output, args[1], std::uint8_t(std::stoi(args[2])));
                report(played ? Result<std::string>(std::string()) : Result<std::string>(fail(played.error())));
            } else if (args[0] == "import" && args.size() == 3) {
                report(lw::import_alarm_sound(*output, args[2], args[1]));
            } else {
                report(fail("usage"));
            }
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
    });
    app.exec();
    if (worker.joinable()) worker.join();
    return 0;
}

}  // namespace

// Ends as the program does (see end_process).
int main(int argc, char** argv) { tavrik::end_process(run(argc, argv)); }

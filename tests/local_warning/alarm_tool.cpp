// Runs one alarm step through the process-wide audio output the way the program does,
// for the tests that need a process of their own (no sound server, quitting mid-alarm).
//
//   tavrik_local_warning_alarm_tool play FILE VOLUME | import FILE DATA_DIR | raise-and-quit FILE
//                                   | speak-and-quit TEXT | alarms COUNT FILE
//
// play and import print "ok ..." or "error: <text>" and quit. alarms raises COUNT member-list
// alarms at once (as one scan does, each under a key of its own) with FILE as their sound,
// waits until every one has been announced, prints "spoken N took_ms T" (N: the alarms
// whose sound failed and that were spoken instead, which are not spoken here) and quits;
// the warnings logged meanwhile go to standard error. raise-and-quit raises a
// member-list alarm with FILE as its sound, quits once the sound has started and
// ends the way the program does while the alarm's thread is still busy; speak-and-quit does the same
// with an alarm spoken (TEXT as its template) by the program's speech.
#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/exit.h"
#include "core/log.h"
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
        if (args[0] == "alarms" && args.size() == 3) {
            auto alarms = std::make_shared<std::vector<std::thread>>();
            auto spoken = std::make_shared<std::atomic<int>>(0);
            lw::AlarmServices services;
            services.audio = output;
            services.speak = [spoken](std::string_view, std::uint16_t, bool) -> Result<> {
                ++*spoken;
                return {};
            };
            services.spawn = [alarms](std::function<void()> announce) { alarms->emplace_back(std::move(announce)); };
            lw::Settings settings;
            settings.local_alarm_sound = args[2];
            settings.volume = 100.0f;
            const auto began = std::chrono::steady_clock::now();
            for (int i = 1; i <= std::stoi(args[1]); ++i) {
                lw::raise_local_alarm(services, "local:Me:Jita:" + std::to_string(i) + ":A", "Jita", std::uint64_t(i),
                                      settings);
            }
            worker = std::thread([&app, alarms, spoken, began] {
                for (auto& alarm : *alarms) alarm.join();
                const auto took = std::chrono::steady_clock::now() - began;
                const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
                std::printf("spoken %d took_ms %lld\n", spoken->load(), static_cast<long long>(took_ms));
                std::fflush(stdout);
                QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
            });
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
    log::ScopedCapture capture;
    app.exec();
    if (worker.joinable()) worker.join();
    for (const log::Record& record : capture.records()) {
        if (record.level < log::Level::Warn) continue;
        std::string line = record.target + ": " + record.message;
        for (const log::Field& field : record.fields) line += " " + field.key + "=" + field.value;
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    return 0;
}

}  // namespace

// Ends as the program does (see end_process).
int main(int argc, char** argv) { tavrik::end_process(run(argc, argv)); }

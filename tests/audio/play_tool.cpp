// Plays one sound through the process-wide audio output the way the application
// does: a worker thread plays it, the application quits, the quit step shuts the
// output down, and the process returns from main.
//
//   tavrik_audio_play [--load MS] [--margin MS] chime | pcm HZ MS | file PATH | probe PATH
//
// Prints "ok" or "error: <text>" as soon as the call returns (before quitting); exits 0
// on success, 1 on a failed sound, 2 on bad usage. After a failed sound, the warnings
// the output logged meanwhile go to standard error.
#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/exit.h"
#include "core/log.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "pulse/sound.h"

using namespace tavrik;

namespace {

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    platform::PlaybackLimits limits;
    while (args.size() >= 2 && args[0].starts_with("--")) {
        const std::chrono::milliseconds value{std::stoi(args[1])};
        if (args[0] == "--load") limits.load = value;
        if (args[0] == "--margin") limits.margin = value;
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return 2;

    auto output = platform::audio_output();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [output] { output->shut_down(); });
    Result<> result = fail("usage");
    std::thread worker;
    QTimer::singleShot(0, &app, [&] {
        worker = std::thread([&] {
            if (args[0] == "chime") {
                result = platform::play_warning_chime(*output, limits);
            } else if (args[0] == "pcm" && args.size() == 3) {
                const platform::Pcm pcm{
                    .samples = test::sine(22050, 1, std::stod(args[1]), 0.5, std::stoi(args[2])),
                    .sample_rate = 22050,
                    .channels = 1,
                };
                result = output->play_pcm(pcm, 1.0f, limits);
            } else if (args[0] == "file" && args.size() == 2) {
                result = output->play_file(args[1], 1.0f, limits);
            } else if (args[0] == "probe" && args.size() == 2) {
                result = output->probe_file(args[1], limits);
            }
            if (result) {
                std::printf("ok\n");
            } else {
                std::printf("error: %s\n", result.error().full_text().c_str());
            }
            std::fflush(stdout);
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
    });
    log::ScopedCapture capture;
    app.exec();
    worker.join();
    if (result) return 0;
    for (const log::Record& record : capture.records()) {
        if (record.level < log::Level::Warn) continue;
        std::string line = record.target + ": " + record.message;
        for (const log::Field& field : record.fields) line += " " + field.key + "=" + field.value;
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    return result.error().message() == "usage" ? 2 : 1;
}

}  // namespace

// Ends as the program does (see end_process).
int main(int argc, char** argv) { tavrik::end_process(run(argc, argv)); }

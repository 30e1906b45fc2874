// Plays one sound through the process-wide audio output the way the application
// does: a worker thread plays it, the application quits, the quit step shuts the
// output down, and the process returns from main.
//
//   tavrik_audio_play [--load MS] [--stall MS] chime | pcm HZ MS | file PATH | files PATH... | probe PATH
//                     | measure PATH PLAY_MS | serve
//
// Prints "ok" or "error: <text>" as soon as the call returns (before quitting); exits 0
// on success, 1 on a failed sound, 2 on bad usage. After a failed sound, the warnings
// the output logged meanwhile go to standard error. files plays the files one after
// another in this one process and prints a line for each, then the time the whole took
// ("took_ms N"); it fails when one of them failed.
//
// serve reads one request a line from standard input ("chime", "pcm HZ MS" or "file PATH"),
// plays it and prints "ok" or "error: <text>" for it, until the input ends or says "quit";
// between requests the process idles as the program does.
//
// measure plays the file with the playback the output's owner thread runs, and stops it
// PLAY_MS after the output took its first sound (0: lets it play to its end). After the
// result it prints "first_sound_ms N" (from the call; -1 when no sound was taken) and
// "peak_kib N" (the process's peak resident memory, VmHWM).
#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/exit.h"
#include "core/log.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "platform/qt/playback.h"
#include "pulse/sound.h"

using namespace tavrik;

namespace {

long peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

// Plays the file and reports when the first sound was taken and the memory peak.
Result<> measure(const std::string& file, std::chrono::milliseconds play_for, const platform::PlaybackLimits& limits,
                 std::string& report) {
    using Clock = platform::qt::Clock;
    const auto began = Clock::now();
    std::optional<Clock::time_point> sounded;
    const platform::qt::PlaybackControl control{
        .set_deadline = [](Clock::time_point) {},
        .stopping = [&] { return sounded && play_for.count() > 0 && Clock::now() >= *sounded + play_for; },
        .stall_decoder = {},
        .sound_started = [&] { sounded = Clock::now(); },
    };
    Result<> result = platform::qt::play_sound(platform::qt::SoundFile{file}, 1.0f, limits, control);
    const auto first_ms =
        sounded ? std::chrono::duration_cast<std::chrono::milliseconds>(*sounded - began).count() : -1;
    report = "first_sound_ms " + std::to_string(first_ms) + "\npeak_kib " + std::to_string(peak_kib()) + "\n";
    return result;
}

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    platform::PlaybackLimits limits;
    while (args.size() >= 2 && args[0].starts_with("--")) {
        const std::chrono::milliseconds value{std::stoi(args[1])};
        if (args[0] == "--load") limits.load = value;
        if (args[0] == "--stall") limits.stall = value;
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return 2;

    auto output = platform::audio_output();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [output] { output->shut_down(); });
    Result<> result = fail("usage");
    std::string report;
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
            } else if (args[0] == "files" && args.size() >= 2) {
                const auto began = std::chrono::steady_clock::now();
                result = {};
                for (std::size_t i = 1; i < args.size(); ++i) {
                    const auto played = output->play_file(args[i], 1.0f, limits);
                    if (!played && result) result = played;
                    std::printf("%s\n", played ? "ok" : ("error: " + played.error().full_text()).c_str());
                    std::fflush(stdout);
                }
                const auto took = std::chrono::steady_clock::now() - began;
                report = "took_ms " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + "\n";
            } else if (args[0] == "serve") {
                result = {};
                for (std::string line; std::getline(std::cin, line) && line != "quit";) {
                    std::istringstream words(line);
                    std::string what;
                    words >> what;
                    Result<> played = fail("usage");
                    if (what == "chime") {
                        played = platform::play_warning_chime(*output, limits);
                    } else if (what == "pcm") {
                        double hz = 0;
                        int ms = 0;
                        words >> hz >> ms;
                        const platform::Pcm pcm{
                            .samples = test::sine(22050, 1, hz, 0.5, ms), .sample_rate = 22050, .channels = 1};
                        played = output->play_pcm(pcm, 1.0f, limits);
                    } else if (what == "file") {
                        std::string path;
                        std::getline(words >> std::ws, path);
                        played = output->play_file(path, 1.0f, limits);
                    }
                    std::printf("%s\n", played ? "ok" : ("error: " + played.error().full_text()).c_str());
                    std::fflush(stdout);
                }
            } else if (args[0] == "probe" && args.size() == 2) {
                result = output->probe_file(args[1], limits);
            } else if (args[0] == "measure" && args.size() == 3) {
                result = measure(args[1], std::chrono::milliseconds(std::stoi(args[2])), limits, report);
            }
            if (args[0] != "files" && args[0] != "serve") {
                if (result) {
                    std::printf("ok\n");
                } else {
                    std::printf("error: %s\n", result.error().full_text().c_str());
                }
            }
            std::printf("%s", report.c_str());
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

// Long alarm sounds: the time from the call to the first sound the output took, and the
// peak resident memory (VmHWM) of a fresh process that plays one sound file with the
// audio layer's playback (`tavrik_audio_play measure`), for
//
// - the warning chime (0.8 s), played to its end;
// - a 60-minute WAV (8 kHz, 8-bit mono: 28.8 MB);
// - a 9.3-hour WAV of exactly 32 MiB (1 kHz, 8-bit mono), the largest sound import accepts;
//
// the long ones stopped after 3 s of sound. Each runs in several fresh processes on a
// private PulseAudio whose sink is recorded (which keeps it prompt); the medians are
// printed. Targets: the first sound of every sound well within the load limit (5 s), and
// every long sound's peak within 32 MiB of the chime's.
//
// Run: build/bench/audio/tavrik_audio_bench [runs per sound, default 5]
#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "pulse/pulse_server.h"
#include "pulse/sound.h"
#include "support/temp_dir.h"

using namespace tavrik;
using namespace std::chrono_literals;

namespace {

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "audio bench: %s\n", message.c_str());
    std::exit(1);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    double first_sound_ms = 0;
    double peak_mib = 0;
    std::string result;
};

Figures play_once(const std::filesystem::path& file, int play_ms) {
    const auto run = test::run_to_end({TAVRIK_AUDIO_PLAY, "measure", file.string(), std::to_string(play_ms)}, 120s);
    if (!run) die(run.error().full_text());
    std::istringstream lines(run->output);
    Figures figures;
    std::getline(lines, figures.result);
    std::map<std::string, long> values;
    for (std::string key; lines >> key;) lines >> values[key];
    if (!values.contains("peak_kib")) die("no figures from the player: " + run->output + run->errors);
    figures.first_sound_ms = double(values["first_sound_ms"]);
    figures.peak_mib = double(values["peak_kib"]) / 1024.0;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto server = test::PulseServer::start();
    if (!server) die(server.error().full_text());
    auto monitor = (*server)->record();
    if (!monitor) die(monitor.error().full_text());

    test::TempDir dir;
    const auto chime = dir / "chime.wav";
    if (!QFile::copy(platform::kWarningChimeResource, QString::fromStdString(chime.string()))) die("no chime");
    const auto hour = dir / "hour.wav";
    test::write_wav(hour, {.rate = 8000, .tones = {400.0}, .tone_frames = 8000 * 3600}, 8);
    const auto hours = dir / "nine-hours.wav";
    test::write_wav(hours, {.rate = 1000, .tones = {200.0}, .tone_frames = 33'554'432 - 44}, 8);

    struct Case {
        const char* name;
        std::filesystem::path file;
        int play_ms;
    };
    const Case cases[] = {
        {"chime, 0.8 s (to its end)", chime, 0},
        {"WAV, 60 min, 28.8 MB", hour, 3000},
        {"WAV, 9.3 h, 32 MiB", hours, 3000},
    };
    std::printf("%-28s %16s %12s %18s  %s\n", "sound", "first sound ms", "peak MiB", "peak - chime MiB", "result");
    double chime_peak = 0;
    for (const auto& c : cases) {
        std::vector<double> first;
        std::vector<double> peak;
        std::string result;
        for (int i = 0; i < runs; ++i) {
            const Figures figures = play_once(c.file, c.play_ms);
            first.push_back(figures.first_sound_ms);
            peak.push_back(figures.peak_mib);
            result = figures.result;
        }
        const double peak_median = median(peak);
        if (c.play_ms == 0) chime_peak = peak_median;
        std::printf("%-28s %16.0f %12.1f %18.1f  %s\n", c.name, median(first), peak_median, peak_median - chime_peak,
                    result.c_str());
    }
    return 0;
}

// Alarm sounds, measured on private sound servers with a null sink (PulseAudio, or with
// `--server pipewire` PipeWire's pipewire-pulse), optionally with the machine kept busy
// (`--busy`: one `yes` per core this process may run on, for the whole run; `--busy-per-core
// N`: N per core; run under `taskset -c …` to confine the load, and everything measured, to
// some cores). Sections run by default:
//
// memory  the time from the call to the first sound the output played, and the peak
//         resident memory (VmHWM) of a fresh process that plays one file
//         (`tavrik_audio_play measure`): the warning chime (0.8 s, to its end), a 60-minute
//         WAV and a 9.3-hour WAV of exactly 32 MiB (each stopped after 3 s of sound), and a
//         10-s MP3 with a 20 MB cover picture (to its end); medians of `--runs` runs.
//         Targets: every first sound well within the load limit (5 s); every peak within
//         32 MiB of the chime's.
// alarms  on a sink that nobody records (on PulseAudio it idles with a latency of two
//         seconds): a 5-s WAV through the alarm tool, 20 processes; 50 one-second WAVs in a
//         row in one process; three alarms raised at once with a 20-s sound. Counts the
//         sounds that failed (by their message) and the alarms spoken instead. Target: none.
// gaps    a 20-s tone of 1 kHz played by the output, then by paplay, recorded from the sink's
//         monitor: the longest silence within the tone. Target: at most 50 ms.
// speech  speech asked for five times during a 60-s alarm sound: the time from asking until
//         the speech is in the recording. Target: at most 1 s.
// restart the server killed while a sound plays and started again: what the playing sound,
//         one asked for while the server is away and the first one 5 s after it is back
//         give. Target: the last one plays.
//
// Sections run only when named (see stress.cpp):
//
// underruns  a 20-s alarm sound through the alarm tool whose feeding thread is held three
//            times for longer than the stream's buffer, while the server's process is held
//            now and then (5-60 ms, `--jitter-ms` sets the 60, 0 none); `--runs` runs (6 when
//            alone). Target: every sound plays to its end (no "播放声音超时", nothing spoken)
//            and is heard for 20 s. (On PipeWire the recording, which goes through the held
//            pipewire-pulse too, loses sound while the server is held: hear it with 0.)
// idle       the system calls of an idle player over 10 s (strace -c -f): after a sound with
//            the server up; after the server went away; started with no server. Target: at
//            most 20 wake-up calls with the server up, at most 20 connection attempts without.
// crash      `--runs` plays (500 for the issue) of a WAV, an MP3 and a WMA through the alarm
//            tool (`--alarm-tool` for a sanitizer build; `--kinds wma` for some of them),
//            `--lanes` at once, with a second
//            stream and a recorder on the server; counts how each run ended, keeps core files
//            in the current folder. Target: every run "ok".
// cycles     `--runs` (100 for the issue) start-play-quit runs of the player, five at once.
//            Target: every run plays the chime and exits cleanly.
//
// Run: build/bench/audio/tavrik_audio_bench [--server pulseaudio|pipewire] [--busy] [--busy-per-core N]
//        [--runs N] [--lanes N] [--jitter-ms N] [--kinds wav,mp3,wma] [--alarm-tool PATH] [--player PATH]
//        [section...]
//        (default: the first five)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/exit.h"
#include "encode_sound.h"
#include "platform/audio.h"
#include "platform/qt/qt_audio_output.h"
#include "platform/speech.h"
#include "pulse/pulse_server.h"
#include "pulse/sound.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace tavrik;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using namespace tavrik::bench;

// --- memory ------------------------------------------------------------------------------

std::string noise_png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        auto* line = image.scanLine(y);
        for (int x = 0; x < width * 3; ++x) line[x] = std::uint8_t(random());
    }
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG", 100);
    return bytes.toStdString();
}

void memory(const test::TempDir& dir, int runs) {
    const auto chime = dir / "chime.wav";
    if (!QFile::copy(platform::kWarningChimeResource, QString::fromStdString(chime.string()))) die("no chime");
    const auto hour = dir / "hour.wav";
    test::write_wav(hour, {.rate = 8000, .tones = {400.0}, .tone_frames = 8000 * 3600}, 8);
    const auto hours = dir / "nine-hours.wav";
    test::write_wav(hours, {.rate = 1000, .tones = {200.0}, .tone_frames = 33'554'432 - 44}, 8);
    const auto covered = dir / "covered.mp3";
    if (auto encoded = test::encode_sound(covered, {.rate = 44100, .tones = {750.0}, .tone_frames = 441000});
        !encoded) {
        die(encoded.error().full_text());
    }
    test::add_cover_picture(covered, "image/png", noise_png(2600, 2600));

    struct Case {
        const char* name;
        std::filesystem::path file;
        int play_ms;
    };
    const Case cases[] = {
        {"chime, 0.8 s (to its end)", chime, 0},
        {"WAV, 60 min, 28.8 MB", hour, 3000},
        {"WAV, 9.3 h, 32 MiB", hours, 3000},
        {"MP3, 10 s, 20 MB cover", covered, 0},
    };
    std::printf("\n[memory] %d runs each\n%-28s %16s %12s %18s  %s\n", runs, "sound", "first sound ms", "peak MiB",
                "peak - chime MiB", "result");
    double chime_peak = 0;
    for (const auto& c : cases) {
        std::vector<double> first;
        std::vector<double> peak;
        std::string result;
        for (int i = 0; i < runs; ++i) {
            const auto run = run_program({TAVRIK_AUDIO_PLAY, "measure", c.file.string(), std::to_string(c.play_ms)});
            std::istringstream lines(run.output);
            std::getline(lines, result);
            std::map<std::string, long> values;
            for (std::string key; lines >> key;) lines >> values[key];
            if (!values.contains("peak_kib")) die("no figures from the player: " + run.output + run.errors);
            first.push_back(double(values["first_sound_ms"]));
            peak.push_back(double(values["peak_kib"]) / 1024.0);
        }
        const double peak_median = median(peak);
        if (c.play_ms == 0 && chime_peak == 0) chime_peak = peak_median;
        std::printf("%-28s %16.0f %12.1f %18.1f  %s\n", c.name, median(first), peak_median, peak_median - chime_peak,
                    result.c_str());
    }
}

// --- alarms ------------------------------------------------------------------------------

void alarms(const test::TempDir& dir) {
    // A server of its own, recorded by nobody: its sink idles at its longest latency.
    auto idle = test::PulseServer::start({.sink = "tavrik_bench_idle"});
    if (!idle) die(idle.error().full_text());
    const std::vector<std::pair<std::string, std::string>> env = {{"PULSE_SERVER", (*idle)->address()}};
    const auto five = dir / "five-seconds.wav";
    test::write_wav(five, {.rate = 44100, .channels = 2, .tones = {523.0}, .tone_frames = 44100 * 5});
    const auto one = dir / "one-second.wav";
    test::write_wav(one, {.rate = 44100, .channels = 2, .tones = {659.0}, .tone_frames = 44100});
    const auto twenty = dir / "twenty-seconds.wav";
    test::write_wav(twenty, {.rate = 44100, .channels = 2, .tones = {784.0}, .tone_frames = 44100 * 20});

    std::printf("\n[alarms] sink recorded by nobody\n");
    std::map<std::string, int> counts;
    std::vector<double> took;
    for (int i = 0; i < 20; ++i) {
        const auto began = Clock::now();
        const auto run = run_program({TAVRIK_ALARM_TOOL, "play", five.string(), "100"}, env);
        took.push_back(double(ms_since(began)));
        std::string line = run.output.substr(0, run.output.find('\n'));
        ++counts[line.starts_with("ok") ? "ok" : reason(line)];
    }
    std::printf("5-s WAV through the alarm tool, 20 processes: %s; median %.0f ms, longest %.0f ms a process\n",
                tally(counts).c_str(), median(took), *std::max_element(took.begin(), took.end()));

    std::vector<std::string> args = {TAVRIK_AUDIO_PLAY, "files"};
    for (int i = 0; i < 50; ++i) args.push_back(one.string());
    const auto run = run_program(args, env);
    counts.clear();
    std::istringstream lines(run.output);
    std::string took_ms;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("took_ms ")) {
            took_ms = line.substr(8);
        } else {
            ++counts[line == "ok" ? "ok" : reason(line)];
        }
    }
    std::printf("50 one-second WAVs in one process: %s; %s ms in all\n", tally(counts).c_str(), took_ms.c_str());

    const auto raised = run_program({TAVRIK_ALARM_TOOL, "alarms", "3", twenty.string()}, env);
    std::printf("three alarms at once with a 20-s sound: %s", raised.output.c_str());
    if (!raised.errors.empty()) std::printf("  logged: %s", raised.errors.c_str());
}

// --- gaps ----------------------------------------------------------------------------------

void gaps(const test::TempDir& dir, test::PulseServer& server, test::MonitorRecording*& monitor) {
    const auto tone = dir / "tone-1khz.wav";
    test::write_wav(tone, {.rate = 44100, .channels = 2, .tones = {1000.0}, .tone_frames = 44100 * 20});
    std::printf("\n[gaps] 20-s tone recorded from the monitor\n");
    const std::pair<const char*, std::vector<std::string>> players[] = {
        {"the output", {TAVRIK_AUDIO_PLAY, "file", tone.string()}},
        {"paplay", {"paplay", tone.string()}},
    };
    for (const auto& [name, argv] : players) {
        const std::size_t from = monitor->settle(kRate / 10);
        const auto run = run_program(argv, {{"PULSE_SERVER", server.address()}});
        monitor->settle(kRate);  // the end has reached the recording
        const Gaps found = gaps_in_tone(monitor->samples(from), 1000.0);
        std::printf("%-11s %s: heard %.0f ms, longest gap %.0f ms, %d gaps over 50 ms\n", name,
                    run.code == 0 ? "ok" : run.output.c_str(), found.heard_ms, found.longest_ms, found.over_50_ms);
    }
}

// --- speech --------------------------------------------------------------------------------

void speech(const test::TempDir& dir, test::MonitorRecording& monitor) {
    const auto quiet = dir / "quiet-minute.wav";
    // Quiet enough that no sample of it counts as speech.
    test::write_wav(quiet, {.rate = 22050, .amplitude = 0.03, .tones = {400.0}, .tone_frames = 22050 * 60});
    auto output = std::make_shared<platform::qt::QtAudioOutput>();
    auto speaker = platform::create_speech(output);
    const std::size_t start = monitor.settle(kRate / 10);
    auto sound = std::async(std::launch::async, [&] { return output->play_file(quiet, 1.0f); });
    if (!monitor.wait_for([](const auto& s) { return test::trace_tone(s, kRate, 400.0, 0.01).peak >= 0.01; }, 20s,
                          start)) {
        die("the 60-s sound was not heard");
    }
    std::printf("\n[speech] asked for during a 60-s sound\n");
    std::vector<double> delays;
    for (int i = 0; i < 5; ++i) {
        const std::size_t from = monitor.size();
        const auto asked = Clock::now();
        auto spoken =
            std::async(std::launch::async, [&] { return speaker->speak_text("预警，Jita 发现敌人", 100, true); });
        const bool heard = monitor.wait_for(
            [](const auto& s) {
                return std::ranges::count_if(s, [](std::int16_t v) { return std::abs(v) > 2000; }) > 50;
            },
            20s, from);
        const double delay = double(ms_since(asked));
        const auto result = spoken.get();
        std::printf("ask %d: %s after %.0f ms (%s)\n", i + 1, heard ? "heard" : "not heard", delay,
                    result ? "ok" : result.error().full_text().c_str());
        delays.push_back(delay);
    }
    std::printf("median %.0f ms, longest %.0f ms; the sound %s\n", median(delays),
                *std::max_element(delays.begin(), delays.end()),
                sound.wait_for(0ms) == std::future_status::timeout ? "still played" : "had ended");
    output->shut_down();
    sound.get();
}

// --- restart -------------------------------------------------------------------------------

void restart(test::PulseServer& server, std::unique_ptr<test::MonitorRecording>& recording) {
    std::printf("\n[restart]\n");
    auto output = std::make_shared<platform::qt::QtAudioOutput>();
    const platform::Pcm long_tone{.samples = test::sine(22050, 1, 600.0, 0.5, 30000), .sample_rate = 22050};
    const auto text = [](const Result<>& r) { return r ? std::string("ok") : "error: " + r.error().full_text(); };
    std::printf("before: %s\n", text(platform::play_warning_chime(*output)).c_str());
    auto playing = std::async(std::launch::async, [&] { return output->play_pcm(long_tone, 1.0f); });
    std::this_thread::sleep_for(2s);
    recording.reset();
    const auto killed = Clock::now();
    server.kill();
    const auto cut = playing.get();
    std::printf("playing when killed: %s after %lld ms\n", text(cut).c_str(), ms_since(killed));
    const auto asked = Clock::now();
    const auto away = platform::play_warning_chime(*output);
    std::printf("while away: %s after %lld ms\n", text(away).c_str(), ms_since(asked));
    std::this_thread::sleep_for(6s);  // away as long as in the report
    if (auto back = server.restart(); !back) die(back.error().full_text());
    const auto back = Clock::now();
    auto monitor = server.record();
    if (!monitor) die(monitor.error().full_text());
    recording = std::move(*monitor);
    std::this_thread::sleep_for(5s - (Clock::now() - back));
    const std::size_t from = recording->settle(kRate / 10);
    const auto first = platform::play_warning_chime(*output);
    const bool heard = recording->wait_for(
        [](const auto& s) { return test::trace_tone(s, kRate, 987.77, 0.05).peak >= 0.05; }, 20s, from);
    std::printf("first, %lld ms after the server is back: %s, %s\n", ms_since(back), text(first).c_str(),
                heard ? "heard" : "not heard");
    output->shut_down();
}

}  // namespace

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 5;
    int busy = 0;
    int lanes = 4;
    int jitter_ms = 60;
    std::string kinds = "wav,mp3,wma";
    std::string alarm_tool = TAVRIK_ALARM_TOOL;
    std::string player = TAVRIK_AUDIO_PLAY;
    std::set<std::string> sections;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = i + 1 < argc;
        if (arg == "--busy") {
            busy = 1;
        } else if (arg == "--busy-per-core" && valued) {
            busy = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--runs" && valued) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--jitter-ms" && valued) {
            jitter_ms = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--kinds" && valued) {
            kinds = argv[++i];
        } else if (arg == "--lanes" && valued) {
            lanes = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--server" && valued) {
            ::setenv("TAVRIK_SOUND_SERVER", argv[++i], 1);
        } else if (arg == "--alarm-tool" && valued) {
            alarm_tool = argv[++i];
        } else if (arg == "--player" && valued) {
            player = argv[++i];
        } else {
            sections.insert(arg);
        }
    }
    const auto wanted = [&](const char* name) { return sections.empty() || sections.contains(name); };

    test::TempDir dir;
    std::unique_ptr<Busy> load;
    if (busy > 0) load = std::make_unique<Busy>(busy);
    std::printf("audio bench on %s, %d usable cores%s\n", test::sound_server_name(test::sound_server_kind()),
                usable_cores(), load ? (", " + std::to_string(load->count()) + " yes").c_str() : "");
    // The long runs, only when named.
    if (sections.contains("underruns")) underruns(dir, sections.size() == 1 && runs == 5 ? 6 : runs, alarm_tool, jitter_ms);
    if (sections.contains("idle")) idle(player);
    if (sections.contains("crash")) crash_hunt(dir, runs, lanes, alarm_tool, kinds);
    if (sections.contains("cycles")) cycles(runs, player);
    if (wanted("alarms")) alarms(dir);  // before this process plays: its server is a different one
    if (!(wanted("memory") || wanted("gaps") || wanted("speech") || wanted("restart"))) return 0;
    auto server = test::PulseServer::start();
    if (!server) die(server.error().full_text());
    auto monitor = (*server)->record();
    if (!monitor) die(monitor.error().full_text());
    test::MonitorRecording* recording = monitor->get();
    if (wanted("memory")) memory(dir, runs);
    if (wanted("gaps")) gaps(dir, **server, recording);
    if (wanted("speech")) speech(dir, *recording);
    if (wanted("restart")) restart(**server, *monitor);
    return 0;
}

// Ends as the program does (see end_process).
int main(int argc, char** argv) { tavrik::end_process(run(argc, argv)); }

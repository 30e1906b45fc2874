// The audio benchmark's long runs: underruns under load, the idle player's system calls, the
// crash hunt and start-play-quit cycles (see audio_bench.cpp for what each measures).
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "bench_support.h"
#include "core/process.h"
#include "encode_sound.h"
#include "pulse/sound.h"
#include "x11/child_process.h"

namespace tavrik::bench {

namespace {

using namespace std::chrono_literals;

// The threads of a process that bear the name.
std::vector<pid_t> threads_named(pid_t pid, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code ec;
    // With an error code given, a process that is already gone yields an empty range instead of an
    // exception, and the caller finds no threads.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        // The folder's name under task is the thread's id, which is what ptrace takes.
        if (text == name) found.push_back(pid_t(std::stol(task.path().filename().string())));
    }
    return found;
}

// Holds one thread of another process (and only that thread) for a while, with ptrace.
bool hold_thread(pid_t tid, std::chrono::milliseconds how_long) {
    // Seizing attaches without stopping anything; the interrupt after it stops this one thread
    // while the rest of its process runs on. False means the thread could not be attached to, and
    // the caller does not count it as held.
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return false;
    ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
    // The interrupt only asks for the stop, so the wait has to come before the sleep for the hold
    // to last its full time. __WALL makes waitpid accept a thread of another process as well as an
    // ordinary child.
    int status = 0;
    ::waitpid(tid, &status, __WALL);
    // The detach after the sleep lets the thread run again. ptrace takes requests only from the
    // thread that attached, so all the steps stay together in this function.
    std::this_thread::sleep_for(how_long);
    ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    return true;
}

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". The word must not be
// empty, because the search moves on by its length and would otherwise stay where it is.
int count_of(const std::string& text, const std::string& word) {
    int count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
    return count;
}

// A file that cannot be opened reads as an empty string. In underruns an empty output then fails
// the "spoken 0 " test, so such a run does not count as good.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How long the tone is heard in the samples (windows of 5 ms at a third of its peak).
double heard_ms(const std::vector<std::int16_t>& samples, double frequency) {
    const std::vector<double> levels = tone_levels(samples, frequency);
    const double peak = levels.empty() ? 0.0 : *std::max_element(levels.begin(), levels.end());
    // The threshold below is relative to the peak, so without this floor the noise of a silent
    // recording would be measured against itself and pass for a tone.
    if (peak < 0.01) return 0;
    // Adds up just the loud windows, so silences within the tone shorten the result, unlike
    // heard_ms in Gaps, which spans from the first loud window to the last. 3900 loud windows give
    // 19500 ms, the least that counts as whole.
    return 5.0 * double(std::count_if(levels.begin(), levels.end(), [&](double l) { return l >= peak / 3; }));
}

}  // namespace

// --- underruns -----------------------------------------------------------------------------

void underruns(const test::TempDir& dir, int runs, const std::string& alarm_tool, int jitter_ms) {
    auto server = test::PulseServer::start({.sink = "tavrik_bench_underruns"});
    if (!server) die(server.error().full_text());
    auto monitor = (*server)->record();
    if (!monitor) die(monitor.error().full_text());
    const auto twenty = dir / "underruns-twenty.wav";
    test::write_wav(twenty, {.rate = 44100, .channels = 2, .tones = {1000.0}, .tone_frames = 44100 * 20});
    std::printf("\n[underruns] 20-s alarm sound; its feeding thread held 2.6 s at 3, 8 and 13 s; the server's "
                "process held 5-%d ms every 5-%d ms\n", jitter_ms, jitter_ms);
    int good = 0;
    for (int run = 1; run <= runs; ++run) {
        // The recording runs on through all the runs; this position keeps the tone of earlier runs
        // out of this one's measurement.
        const std::size_t from = (*monitor)->settle(kRate / 10);
        const auto out = dir / "underruns.out";
        const auto err = dir / "underruns.err";
        const auto began = Clock::now();
        // Both files are opened for appending, so what the previous run left would be counted
        // again if it stayed.
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        // The logging rule switches on the debug messages of Qt's PulseAudio output. They land in
        // the error file, where the underflows and drains are counted once the tool has ended.
        auto tool = process::Child::start(
            {.program = alarm_tool,
             .args = {"alarms", "1", twenty.string()},
             .working_dir = {},
             .env = {{"PULSE_SERVER", (*server)->address()},
                     {"QT_LOGGING_RULES", "qt.multimedia.pulseaudio.output.debug=true"}}},
            {.out = process::Output::append_to(out), .err = process::Output::append_to(err)});
        if (!tool) die(tool.error().full_text());
        std::atomic<bool> done{false};
        // Holds the server beside the main thread, which is busy holding the player's thread. The
        // seed is the run's number, so run 3 draws the same series of times each time the
        // benchmark is started with the same jitter.
        std::thread jitter([&] {
            std::mt19937 random{unsigned(run)};
            // The distribution needs its upper bound to be no less than the lower one: a jitter of
            // 3 therefore gives 5 to 5 ms, not less than 5.
            std::uniform_int_distribution<int> ms(5, std::max(5, jitter_ms));
            // A jitter of 0 skips the loop, so the server is not held at all. Otherwise every stop
            // is followed by its continue in the same pass, even when done is set in between.
            while (!done && jitter_ms > 0) {
                ::kill((*server)->pid(), SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(ms(random)));
                ::kill((*server)->pid(), SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(ms(random)));
            }
            ::kill((*server)->pid(), SIGCONT);
        });
        int held = 0;
        for (const auto at : {3s, 8s, 13s}) {
            // The times count from the start of the run, not from the end of the last hold: a hold
            // from 3 s to 5.6 s leaves the next one at 8 s.
            std::this_thread::sleep_until(began + at);
            // The threads are looked up anew for each hold, as their ids can change in the
            // meantime. Several of the same name are held one after the other, and each adds to
            // held.
            for (pid_t tid : threads_named(tool->pid(), "tavrik-play")) held += hold_thread(tid, 2600ms) ? 1 : 0;
        }
        const auto status = tool->wait();
        // The jitter thread has to be stopped and joined before the recording settles; only then
        // does the server run without interruption and the end of the tone can come through.
        done = true;
        jitter.join();
        (*monitor)->settle(kRate);
        const std::string output = read_file(out);
        const std::string errors = read_file(err);
        const double heard = heard_ms((*monitor)->samples(from), 1000.0);
        const bool spoken_none = output.starts_with("spoken 0 ");
        // The message is looked for in both languages, since the tool's errors can hold either.
        const int timeouts = count_of(errors, "播放声音超时") + count_of(errors, "playback timed out");
        // The recorder is the server's too: while the server is held it records nothing, so
        // the tone is heard whole only where the server is not held.
        const bool whole = jitter_ms > 0 || heard >= 19'500;
        // All the conditions have to hold together: a tool that exits cleanly can still have
        // spoken the alarm instead of playing its sound.
        const bool ok = status && status->success() && spoken_none && timeouts == 0 && whole;
        good += ok ? 1 : 0;
        std::string line = output.substr(0, output.find('\n'));
        std::printf("run %d: %s; held %d times; %d underflows, %d drains, %d restarts, %d time-outs; tone heard %.1f s\n",
                    run, line.c_str(), held, count_of(errors, "Buffer underflow"), count_of(errors, "Draining stream"),
                    count_of(errors, "starting it again"), timeouts, heard / 1000.0);
    }
    // "heard whole" is claimed only without jitter, because only then was the length of the tone
    // part of the test.
    std::printf("%d of %d runs played to their end with no time-out, %snothing spoken\n", good, runs,
                jitter_ms > 0 ? "" : "heard whole, ");
}

// --- idle ----------------------------------------------------------------------------------

namespace {

// The figures of one trace. waits and connects are shares of total, not additions to it; top lists
// the most frequent calls, for the printed line.
struct Calls {
    long total = 0;
    long waits = 0;     // calls that wait: poll, futex, sleeps and the like
    long connects = 0;  // socket() and connect()
    std::string top;
};

// The system calls of the process over 10 s, by strace -c -f (every thread).
Calls trace_calls(pid_t pid) {
    // After 10 s timeout interrupts strace, which then detaches, leaves the player running and
    // writes its table to the error output. The 60 s are just the outer limit for the whole
    // command.
    const auto run = test::run_to_end({"timeout", "-s", "INT", "10", "strace", "-c", "-f", "-p", std::to_string(pid)},
                                      60s);
    if (!run) die(run.error().full_text());
    Calls calls;
    std::istringstream lines(run->errors);
    std::vector<std::pair<long, std::string>> by_call;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // A row holds the share of time, seconds, microseconds per call, calls, errors if there
        // were some, and the name. The calls are therefore the fourth word, but the name is taken
        // from the back: "40.00 0.000100 5 20 3 futex" gives 20 calls of futex. The heading, the
        // dashed rules, the total and other messages are skipped.
        if (w.size() < 5 || w.back() == "total" || w.back() == "syscall" || !std::isdigit(static_cast<unsigned char>(w[3][0]))) continue;
        const long count = std::stol(w[3]);
        const std::string& name = w.back();
        calls.total += count;
        by_call.emplace_back(count, name);
        for (const char* wait : {"poll", "ppoll", "epoll_wait", "epoll_pwait", "futex", "nanosleep", "clock_nanosleep",
                                 "select", "pselect6"}) {
            if (name == wait) calls.waits += count;
        }
        if (name == "socket" || name == "connect") calls.connects += count;
    }
    // Sorting through reverse iterators puts the largest counts first, and the loop below keeps up
    // to six of them.
    std::sort(by_call.rbegin(), by_call.rend());
    for (std::size_t i = 0; i < by_call.size() && i < 6; ++i) {
        calls.top += (i ? ", " : "") + by_call[i].second + " " + std::to_string(by_call[i].first);
    }
    return calls;
}

void print_calls(const char* what, const Calls& calls) {
    std::printf("%-44s %5ld calls, %4ld waits, %4ld socket+connect (%s)\n", what, calls.total, calls.waits,
                calls.connects, calls.top.c_str());
}

}  // namespace

void idle(const std::string& player) {
    auto server = test::PulseServer::start({.sink = "tavrik_bench_idle_calls"});
    if (!server) die(server.error().full_text());
    std::printf("\n[idle] system calls of an idle player in 10 s (strace -c -f)\n");
    auto program = test::ChildProcess::start({
        .argv = {player, "serve"},
        .env = {{"PULSE_SERVER", (*server)->address()}},
        .pipe_stdin = true,
        .pipe_stdout = true,
    });
    if (!program) die(program.error().full_text());
    program->write_line("chime");
    std::printf("the chime: %s\n", program->read_line(60s).value_or("(no answer)").c_str());
    // The trace starts a second after the answer, so that calls still made for the sound itself do
    // not count as idling.
    std::this_thread::sleep_for(1s);
    print_calls("after a sound, the server up:", trace_calls(program->pid()));
    (*server)->kill();
    std::this_thread::sleep_for(1s);
    // This is the same player as before, so the trace shows how it behaves after losing a server
    // it had used.
    print_calls("after the server went away:", trace_calls(program->pid()));
    program->close_stdin();

    // A second player, whose server address names a socket that does not exist, shows the case of
    // a server that was never there.
    auto alone = test::ChildProcess::start({
        .argv = {player, "serve"},
        .env = {{"PULSE_SERVER", "unix:/nonexistent/tavrik/native"}},
        .pipe_stdin = true,
        .pipe_stdout = true,
    });
    if (!alone) die(alone.error().full_text());
    alone->write_line("pcm 440 100");
    std::printf("a sound with no server: %s\n", alone->read_line(60s).value_or("(no answer)").c_str());
    std::this_thread::sleep_for(1s);
    print_calls("started with no server:", trace_calls(alone->pid()));
    alone->close_stdin();
}

// --- crash ---------------------------------------------------------------------------------

void crash_hunt(const test::TempDir& dir, int runs, int lanes, const std::string& alarm_tool,
                const std::string& kinds) {
    auto server = test::PulseServer::start({.sink = "tavrik_bench_crash"});
    if (!server) die(server.error().full_text());
    auto recorder = (*server)->record();
    if (!recorder) die(recorder.error().full_text());
    // Child processes inherit the limit on core files, so it is raised before the first tool is
    // started.
    const rlimit cores{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &cores);
    // The sounds, short: the runs are about how a playback ends.
    const test::ToneSequence tone{.rate = 44100, .channels = 2, .tones = {880.0}, .tone_frames = 44100 * 4 / 10};
    // The three files hold the same tone of 44100 * 4 / 10 = 17640 frames, which is 0.4 s, so
    // differences in their tallies do not come from the sound's length.
    const auto wav = dir / "crash.wav";
    test::write_wav(wav, tone);
    const auto mp3 = dir / "crash.mp3";
    const auto wma = dir / "crash.wma";
    for (const auto& file : {mp3, wma}) {
        if (auto encoded = test::encode_sound(file, tone); !encoded) die(encoded.error().full_text());
    }
    // A second stream for the whole run.
    const auto background = dir / "crash-background.wav";
    test::write_wav(background, {.rate = 44100, .channels = 2, .amplitude = 0.05, .tones = {300.0}, .tone_frames = 44100 * 30});
    // Shared with the thread below, which looks at it only between two plays of the background
    // sound.
    std::atomic<bool> done{false};
    std::thread second([&] {
        while (!done) test::run_to_end({"paplay", background.string()}, 60s, {{"PULSE_SERVER", (*server)->address()}});
    });
    std::printf("\n[crash] %d plays of each file through %s, %d at once, a second stream and a recorder on the "
                "server; core files kept in %s\n",
                runs, alarm_tool.c_str(), lanes, std::filesystem::current_path().c_str());
    for (const auto& file : {wav, mp3, wma}) {
        // The kinds are matched as plain text: the extension without its dot, such as "wma", only
        // has to occur somewhere in the list. Files left out here have been encoded all the same.
        if (kinds.find(file.extension().string().substr(1)) == std::string::npos) continue;
        // Guards counts and samples, which the lanes share; next is atomic and needs no lock.
        std::mutex mutex;
        std::map<std::string, int> counts;
        std::vector<std::string> samples;
        std::atomic<int> next{0};
        const auto began = Clock::now();
        std::vector<std::thread> workers;
        for (int lane = 0; lane < lanes; ++lane) {
            workers.emplace_back([&] {
                // Each pass takes the next number, so the lanes share the runs without a fixed
                // split and a slow play holds up just its own lane. With 500 runs the numbers 0 to
                // 499 lead to a play, and a lane that draws a higher one stops.
                while (next++ < runs) {
                    const auto run = test::run_to_end({alarm_tool, "play", file.string(), "100"}, 120s,
                                                      {{"PULSE_SERVER", (*server)->address()}});
                    std::string what;
                    std::string detail;
                    if (!run) {
                        const std::string text = run.error().full_text();
                        // The part from "killed by signal" up to and including the message's first
                        // ')' becomes the key, so that runs ended by the same signal are tallied
                        // together whatever else their messages say.
                        what = text.find("killed by signal") != std::string::npos
                                   ? text.substr(text.find("killed by signal"), text.find(')') - text.find("killed by signal") + 1)
                               : text.starts_with("cannot start") ? "could not start"
                                                                   : "did not end";
                        detail = text;
                    } else if (run->errors.find("AddressSanitizer") != std::string::npos) {
                        // Sanitizer reports are looked for before the exit code: a report can also
                        // make the tool exit with an error, and would then be tallied as a mere
                        // "exit" with its code.
                        what = "AddressSanitizer report";
                        detail = run->errors;
                    } else if (run->errors.find("ThreadSanitizer") != std::string::npos) {
                        what = "ThreadSanitizer report";
                        detail = run->errors;
                    } else if (run->errors.find("runtime error") != std::string::npos) {
                        what = "UndefinedBehaviorSanitizer report";
                        detail = run->errors;
                    } else if (run->code != 0) {
                        what = "exit " + std::to_string(run->code);
                        detail = run->output + run->errors;
                    } else {
                        // An exit code of 0 does not yet mean that the sound played; the first
                        // line of the output decides, and a failure is tallied by its reason.
                        const std::string line = run->output.substr(0, run->output.find('\n'));
                        what = line.starts_with("ok") ? "ok" : reason(line);
                    }
                    // The lock is taken only once the tool has ended, so the plays themselves run
                    // side by side.
                    std::lock_guard lock(mutex);
                    ++counts[what];
                    // Up to three details are kept for each file. Runs that exited with 0 and no
                    // sanitizer report leave detail empty and appear in the tally alone.
                    if (!detail.empty() && samples.size() < 3) samples.push_back(detail);
                }
            });
        }
        // After the joins no lane touches counts or samples, so they are read below without the
        // lock.
        for (auto& worker : workers) worker.join();
        std::printf("%-10s %s (%.0f s)\n", file.filename().c_str(), tally(counts).c_str(),
                    double(ms_since(began)) / 1000.0);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The names depend only on the kind and the index, such as crash-report-wma-0.txt, so
            // a later hunt in the same folder overwrites the reports.
            const auto report = std::filesystem::current_path() /
                                ("crash-report-" + file.extension().string().substr(1) + "-" + std::to_string(i) + ".txt");
            std::ofstream(report) << samples[i];
            std::printf("  report kept: %s\n", report.c_str());
        }
    }
    // Must be set before the join, or the background thread would never end. It still finishes the
    // play it is in, so the join can take up to the rest of the 30-s sound.
    done = true;
    second.join();
}

// --- cycles --------------------------------------------------------------------------------

void cycles(int runs, const std::string& player) {
    auto server = test::PulseServer::start({.sink = "tavrik_bench_cycles"});
    if (!server) die(server.error().full_text());
    constexpr int kLanes = 5;
    std::printf("\n[cycles] %d start-play-quit runs of the player, %d at once\n", runs, kLanes);
    std::mutex mutex;
    std::map<std::string, int> counts;
    std::atomic<int> next{0};
    const auto began = Clock::now();
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
        lanes.emplace_back([&] {
            // The lanes draw from one counter, as in the crash hunt, so exactly `runs` players are
            // started however long each one takes.
            while (next++ < runs) {
                const auto run = test::run_to_end({player, "--load", "100000", "--stall", "100000", "chime"}, 120s,
                                                  {{"PULSE_SERVER", (*server)->address()}});
                // "ok" needs both an exit code of 0 and an output of exactly "ok" and a line
                // break; a player that exits with 0 but prints more is tallied as "exit 0" with
                // its output.
                std::string what = !run                                     ? run.error().full_text()
                                   : run->code == 0 && run->output == "ok\n" ? "ok"
                                                                             : "exit " + std::to_string(run->code) +
                                                                                   ": " + run->output;
                std::lock_guard lock(mutex);
                ++counts[what];
            }
        });
    }
    // The tally is read without the lock, which is fine only once every lane has been joined.
    for (auto& lane : lanes) lane.join();
    std::printf("%s; %.1f s in all\n", tally(counts).c_str(), double(ms_since(began)) / 1000.0);
}

}  // namespace tavrik::bench

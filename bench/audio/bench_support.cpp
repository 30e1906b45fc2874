/*
 * Runs programs, puts load on the cores and turns times, results and recordings into the figures
 * the sections print. A setup step or a program that fails to run to its end goes to die, which
 * ends the whole benchmark with code 1, so what run_program returns needs no check for that.
 * Silences are found in two steps: tone_levels reduces the samples to one level for each 5-ms
 * window, then gaps_in_tone compares these with a share of the loudest one.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "pulse/sound.h"

extern char** environ;

namespace tavrik::bench {

using namespace std::chrono_literals;

void die(const std::string& message) {
    std::fprintf(stderr, "audio bench: %s\n", message.c_str());
    std::exit(1);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
    return values[values.size() / 2];
}

long long ms_since(Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

Busy::Busy(int per_core) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char yes[] = "yes";
    char* argv[] = {yes, nullptr};
    // With 2 per core and 4 usable cores this starts 8 processes; they inherit this process's
    // affinity mask.
    for (int i = 0; i < per_core * usable_cores(); ++i) {
        pid_t pid = -1;
        // Only processes that did start are recorded, so count() and the destructor deal with real
        // ones.
        if (::posix_spawnp(&pid, "yes", &actions, nullptr, argv, environ) == 0) pids_.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
}

Busy::~Busy() {
    for (pid_t pid : pids_) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

test::ProgramRun run_program(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& env) {
    auto run = test::run_to_end(argv, 600s, env);
    if (!run) die(run.error().full_text());
    return *run;
}

std::string reason(std::string line) {
    // The order matters: the second prefix stands at the front only after "error: " is gone.
    for (const std::string prefix : {"error: ", "无法播放声音："}) {
        if (line.starts_with(prefix)) line = line.substr(prefix.size());
    }
    return line;
}

std::string tally(const std::map<std::string, int>& counts) {
    std::string text;
    for (const auto& [what, count] : counts) text += (text.empty() ? "" : ", ") + what + " " + std::to_string(count);
    return text;
}


// The silences within a tone, in windows of 5 ms: from the first window where the tone
// is heard to the last, the runs of windows where it is not.
std::vector<double> tone_levels(const std::vector<std::int16_t>& samples, double frequency) {
    // 44100 / 200 is 220 samples, just under 5 ms; an incomplete window at the end is dropped.
    constexpr int kWindow = kRate / 200;
    std::vector<double> levels;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        levels.push_back(test::tone_level(std::span(samples.data() + at, kWindow), kRate, frequency));
    }
    return levels;
}

Gaps gaps_in_tone(const std::vector<std::int16_t>& samples, double frequency) {
    const std::vector<double> levels = tone_levels(samples, frequency);
    const double peak = levels.empty() ? 0.0 : *std::max_element(levels.begin(), levels.end());
    const double threshold = peak * 0.3;
    const auto first = std::find_if(levels.begin(), levels.end(), [&](double l) { return l >= threshold; });
    const auto last = std::find_if(levels.rbegin(), levels.rend(), [&](double l) { return l >= threshold; });
    Gaps gaps;
    if (peak <= 0.01 || first == levels.end()) return gaps;
    // base() of the reverse iterator points one past the last loud window, so that window counts
    // as heard.
    const auto end = last.base();
    gaps.heard_ms = double(end - first) * 5;
    int run = 0;
    for (auto it = first; it != end; ++it) {
        if (*it < threshold) {
            ++run;
            continue;
        }
        // A loud window closes the silence before it, and the range ends with a loud one, so none
        // stays open. Ten quiet windows (50 ms) are not counted as over 50 ms, eleven (55 ms) are.
        gaps.longest_ms = std::max(gaps.longest_ms, run * 5.0);
        if (run * 5 > 50) ++gaps.over_50_ms;
        run = 0;
    }
    return gaps;
}


}  // namespace tavrik::bench

#pragma once

// What the audio benchmark's sections share: running programs, load, tallies, gaps.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pulse/pulse_server.h"
#include "support/temp_dir.h"

namespace tavrik::bench {

using Clock = std::chrono::steady_clock;
inline constexpr int kRate = 44100;  // of the recordings

[[noreturn]] void die(const std::string& message);
double median(std::vector<double> values);
long long ms_since(Clock::time_point from);

// `per_core` `yes` per core this process may run on (taskset confines it and them),
// writing to /dev/null, for as long as this lives.
class Busy final {
public:
    explicit Busy(int per_core);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    std::size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// The cores this process may run on.
int usable_cores();

test::ProgramRun run_program(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& env = {});
// The reason of a failed sound ("error: 无法播放声音：播放声音超时" gives "播放声音超时").
std::string reason(std::string line);
std::string tally(const std::map<std::string, int>& counts);

// The tone's level in each window of 5 ms of the samples.
std::vector<double> tone_levels(const std::vector<std::int16_t>& samples, double frequency);

// The silences within a tone, in windows of 5 ms: from the first window where the tone is
// heard to the last, the runs of windows where it is not.
struct Gaps {
    double heard_ms = 0;
    double longest_ms = 0;
    int over_50_ms = 0;
};
Gaps gaps_in_tone(const std::vector<std::int16_t>& samples, double frequency);

// The sections of bench/audio/stress.cpp (see audio_bench.cpp).
void underruns(const test::TempDir& dir, int runs, const std::string& alarm_tool, int jitter_ms);
void idle(const std::string& player);
void crash_hunt(const test::TempDir& dir, int runs, int lanes, const std::string& alarm_tool, const std::string& kinds);
void cycles(int runs, const std::string& player);

}  // namespace tavrik::bench

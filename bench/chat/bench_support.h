#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tavrik::bench {

using Clock = std::chrono::steady_clock;

// Runs `body` `runs` times after `warmup` untimed runs; returns the times in ms, sorted.
inline std::vector<double> time_runs(int warmup, int runs, const std::function<void()>& body) {
    for (int i = 0; i < warmup; ++i) body();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times;
}

inline double median(const std::vector<double>& sorted) { return sorted.empty() ? 0 : sorted[sorted.size() / 2]; }

inline void report(const char* name, const std::vector<double>& sorted, const char* target) {
    std::printf("%-58s median %8.3f ms  min %8.3f  max %8.3f  (n=%zu)  target: %s\n", name, median(sorted),
                sorted.front(), sorted.back(), sorted.size(), target);
}

// The process's resident set (kB) and its peak since the last reset_peak_rss().
inline long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return -1;
}
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The chat panel and UI-thread measurements (panel_bench.cpp).
void bench_ui(const std::filesystem::path& work);

}  // namespace tavrik::bench

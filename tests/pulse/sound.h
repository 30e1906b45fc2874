#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Looking for tones in recorded sound (16-bit mono samples).
namespace tavrik::test {

// The amplitude of one frequency in the samples, as a share of full scale (a full-scale
// sine of that frequency gives about 1).
double tone_level(std::span<const std::int16_t> samples, int rate, double frequency);

// The strongest level of the frequency over windows of `window_ms`, and where the
// windows that reach `threshold` start (sample index), in order.
struct ToneTrace {
    double peak = 0.0;
    std::vector<std::size_t> loud;  // window starts with a level of at least the threshold
};
ToneTrace trace_tone(std::span<const std::int16_t> samples, int rate, double frequency, double threshold,
                     int window_ms = 20);

// A sine of `frequency` at `amplitude` (share of full scale) lasting `ms`, interleaved
// over `channels`.
std::vector<std::int16_t> sine(int rate, int channels, double frequency, double amplitude, int ms);

}  // namespace tavrik::test

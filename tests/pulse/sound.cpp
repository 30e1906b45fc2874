#include "pulse/sound.h"

#include <cmath>
#include <numbers>

namespace tavrik::test {

double tone_level(std::span<const std::int16_t> samples, int rate, double frequency) {
    if (samples.empty()) return 0.0;
    // Goertzel filter.
    const double omega = 2.0 * std::numbers::pi * frequency / rate;
    const double coefficient = 2.0 * std::cos(omega);
    double s1 = 0.0, s2 = 0.0;
    for (std::int16_t sample : samples) {
        const double s0 = sample / 32768.0 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

ToneTrace trace_tone(std::span<const std::int16_t> samples, int rate, double frequency, double threshold,
                     int window_ms) {
    ToneTrace trace;
    const std::size_t window = std::size_t(rate) * std::size_t(window_ms) / 1000;
    for (std::size_t start = 0; window > 0 && start + window <= samples.size(); start += window) {
        const double level = tone_level(samples.subspan(start, window), rate, frequency);
        trace.peak = std::max(trace.peak, level);
        if (level >= threshold) trace.loud.push_back(start);
    }
    return trace;
}

std::vector<std::int16_t> sine(int rate, int channels, double frequency, double amplitude, int ms) {
    const std::size_t frames = std::size_t(rate) * std::size_t(ms) / 1000;
    std::vector<std::int16_t> samples;
    samples.reserve(frames * std::size_t(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const double value = amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate);
        for (int c = 0; c < channels; ++c) samples.push_back(std::int16_t(std::lround(value)));
    }
    return samples;
}

}  // namespace tavrik::test

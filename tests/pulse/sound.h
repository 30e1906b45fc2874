#pragma once

#include <cstdint>
#include <filesystem>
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

// A sound made of tones played one after another, each for `tone_frames` frames, then
// `silence_frames` of silence.
struct ToneSequence {
    int rate = 44100;
    int channels = 1;
    double amplitude = 0.5;
    std::vector<double> tones;
    std::int64_t tone_frames = 0;
    std::int64_t silence_frames = 0;

    std::int64_t frames() const { return std::int64_t(tones.size()) * tone_frames + silence_frames; }
    // The value of a frame (-1..1), the same on every channel.
    double sample(std::int64_t frame) const;
};

// Writes the tones as a PCM WAV file, 8-bit unsigned or 16-bit signed, a block at a time
// (a file of any size costs little memory). The file is 44 bytes of header plus the samples.
void write_wav(const std::filesystem::path& path, const ToneSequence& tones, int bits = 16);

// One tone of `ms` at 22.05 kHz, 16-bit mono, half of full scale; followed by silence up
// to a file of `pad_to` bytes when that is larger.
void write_tone_wav(const std::filesystem::path& path, double frequency, int ms, std::size_t pad_to = 0);

}  // namespace tavrik::test

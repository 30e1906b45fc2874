/*
 * Builds sine tones in memory or as WAV files, and measures how strong one frequency is in 16-bit
 * samples. For writing, a ToneSequence computes each frame on demand and write_wav turns the
 * values into bytes, so no whole sound is held in memory there. For measuring, trace_tone cuts a
 * recording into windows and has tone_level judge each one. The functions share no state between
 * calls.
 */
#include "pulse/sound.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>

namespace tavrik::test {

double tone_level(std::span<const std::int16_t> samples, int rate, double frequency) {
    if (samples.empty()) return 0.0;
    // Goertzel filter.
    const double omega = 2.0 * std::numbers::pi * frequency / rate;
    const double coefficient = 2.0 * std::cos(omega);
    double s1 = 0.0, s2 = 0.0;
    for (std::int16_t sample : samples) {
        // Dividing by 32768 makes the result a share of full scale. Only the last two filter
        // states are kept, so a recording of any length needs no extra memory.
        const double s0 = sample / 32768.0 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // Rounding can leave the power slightly below zero, which would make the square root NaN. A
    // sine of amplitude 0.5 over 882 samples has magnitude 0.5 * 882 / 2 = 220.5, and 2 * 220.5 /
    // 882 gives 0.5 back.
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

ToneTrace trace_tone(std::span<const std::int16_t> samples, int rate, double frequency, double threshold,
                     int window_ms) {
    ToneTrace trace;
    const std::size_t window = std::size_t(rate) * std::size_t(window_ms) / 1000;
    // At 44100 Hz, 20 ms make windows of 882 samples, starting at 0, 882, 1764. A window of zero
    // samples would never advance, hence the check; a shorter rest at the end is not measured.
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

double ToneSequence::sample(std::int64_t frame) const {
    // Frames after the last tone are the silence. The first test also keeps the division below
    // from dividing by zero.
    if (tone_frames <= 0 || frame >= std::int64_t(tones.size()) * tone_frames) return 0.0;
    const auto tone = std::size_t(frame / tone_frames);
    // The phase within one period, so that long sounds keep their precision.
    const double period = rate / tones[tone];
    const double phase = std::fmod(double(frame), period) / period;
    return amplitude * std::sin(2.0 * std::numbers::pi * phase);
}

void write_wav(const std::filesystem::path& path, const ToneSequence& tones, int bits) {
    if (bits != 8 && bits != 16) throw std::invalid_argument("8 or 16 bits");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(char((value >> (8 * i)) & 0xff));
    };
    const std::uint32_t frame_bytes = std::uint32_t(tones.channels * bits / 8);
    const std::uint32_t data_bytes = std::uint32_t(tones.frames()) * frame_bytes;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    put(36 + data_bytes, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2);  // PCM
    put(std::uint32_t(tones.channels), 2);
    put(std::uint32_t(tones.rate), 4);
    put(std::uint32_t(tones.rate) * frame_bytes, 4);
    put(frame_bytes, 2);
    put(std::uint32_t(bits), 2);
    out.write("data", 4);
    put(data_bytes, 4);
    std::string block;
    for (std::int64_t frame = 0; frame < tones.frames(); ++frame) {
        const double value = tones.sample(frame);
        for (int c = 0; c < tones.channels; ++c) {
            if (bits == 8) {
                // 8-bit WAV samples are unsigned with silence at 128, so -1..1 becomes 1..255.
                block.push_back(char(std::lround(128.0 + 127.0 * value)));
            } else {
                const auto v = std::uint16_t(std::int16_t(std::lround(32767.0 * value)));
                block.push_back(char(v & 0xff));
                block.push_back(char(v >> 8));
            }
        }
        if (block.size() >= 1 << 16) {
            out.write(block.data(), std::streamsize(block.size()));
            block.clear();
        }
    }
    out.write(block.data(), std::streamsize(block.size()));
    // A stream that failed to open or write stays failed, so this one check covers every step
    // above.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void write_tone_wav(const std::filesystem::path& path, double frequency, int ms, std::size_t pad_to) {
    ToneSequence tone{.rate = 22050, .tones = {frequency}, .tone_frames = std::int64_t(22050) * ms / 1000};
    const auto padded_frames = pad_to > 44 ? std::int64_t(pad_to - 44) / 2 : 0;
    // frames() counts only the tone here, as no silence is set yet. For 1000 ms and pad_to 100044:
    // 50000 - 22050 = 27950 silent frames. A tone longer than pad_to is not cut.
    tone.silence_frames = std::max<std::int64_t>(padded_frames - tone.frames(), 0);
    write_wav(path, tone);
}

}  // namespace tavrik::test

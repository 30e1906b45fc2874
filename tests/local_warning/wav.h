/*
 * Turns samples, or a sine tone handed to the same writer, into a file with a 44-byte header, so
 * tests can choose both its length and its size on disk.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "pulse/sound.h"

// WAV files made at test time: 16-bit mono PCM.
namespace tavrik::test {

inline void write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, int rate = 22050,
                      std::size_t pad_to = 0) {
    std::vector<std::int16_t> data = samples;
    // Padding appends silence and never shortens: 100 samples with pad_to 1000 grow to (1000 - 44)
    // / 2 = 478, which gives 1000 bytes.
    if (pad_to > 44 && data.size() * 2 + 44 < pad_to) data.resize((pad_to - 44) / 2, 0);
    const std::uint32_t bytes = std::uint32_t(data.size() * 2);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out the file's first 8 bytes, so 44 - 8 = 36 is added.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(std::uint32_t(rate));
    u32(std::uint32_t(rate) * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(bytes));
}

inline void write_tone_wav(const std::filesystem::path& path, double frequency, int ms, std::size_t pad_to = 0) {
    write_wav(path, sine(22050, 1, frequency, 0.5, ms), 22050, pad_to);
}

}  // namespace tavrik::test

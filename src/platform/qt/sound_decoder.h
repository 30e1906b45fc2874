#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/pcm_buffer.h"

// Decoding a sound file (WAV, MP3 or WMA) into 16-bit PCM for the output, a chunk at a
// time, with FFmpeg's libavformat, libavcodec and libswresample. A file is read as a WAV,
// MP3 or ASF container only, and through the decoder's own reader of the one file: FFmpeg
// opens no other file or address on its behalf. A decoder runs on a thread of its own and
// never touches a Qt object.
namespace tavrik::platform::qt {

// The output's sample rate: every sound is resampled to it. Mono stays mono, every
// other layout becomes stereo.
inline constexpr int kOutputRate = 44100;
// The PCM one chunk holds: a tenth of a second.
inline constexpr int kChunkFrames = kOutputRate / 10;

inline constexpr const char* kNoSoundInFile = "文件中没有声音";

// Where a decoder reads the sound: a file, or the bytes of a compiled-in resource.
struct SoundInput {
    std::string name;  // the file's path or the resource's name (logs, format guess)
    std::filesystem::path file;
    std::shared_ptr<const std::vector<char>> bytes;  // set for a resource
};

struct DecodeJob {
    SoundInput input;
    std::shared_ptr<PcmBuffer> buffer;
    PcmBuffer::Turn turn;
    // For tests: the decoder hangs, as on a read that never returns, before it hands
    // over its chunk with this number (from 0), until it is retired.
    std::optional<int> stall_before_chunk;
    // For tests: a decoder that takes over finds that it cannot seek, as in a container
    // that gives no way to.
    bool seek_fails = false;
};

// Decodes the sound from the turn's starting frame to its end into the buffer (the
// decoder seeks there, or decodes from the start and drops what lies before it), then
// marks the buffer finished; ends early, quietly, once retired. A failure goes to the
// buffer as a Chinese message; FFmpeg's own text goes to the log.
void decode_sound(const DecodeJob& job);

}  // namespace tavrik::platform::qt

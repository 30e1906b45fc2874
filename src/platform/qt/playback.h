#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/error.h"
#include "platform/audio.h"
#include "platform/qt/pcm_buffer.h"

// One playback or probe on the audio owner thread. The sound is decoded with FFmpeg on
// a decoder thread, a bounded stretch ahead of what plays, and played through a Qt
// Multimedia sink: a sound of any length costs the same memory and starts as soon as
// its beginning is decoded. Each call runs its own event loop until the sound has been
// played, failed, ran out of time or was stopped, and releases every Qt object and
// decoder before it returns.
namespace tavrik::platform::qt {

struct SoundFile {
    std::filesystem::path path;
};
struct SoundResource {
    std::string name;  // ":/…"
};
using SoundSource = std::variant<SoundFile, SoundResource, const Pcm*>;

// How a playback talks to the owner: it announces each limit it sets (so a waiting
// caller knows how long to wait) and looks at the stop flag several times a second.
struct PlaybackControl {
    std::function<void(Clock::time_point)> set_deadline;
    std::function<bool()> stopping;
    // For tests: a decoder whose attempt number (from 0) gives a count here hangs before it
    // hands over its chunk with that number (0: before the first), as on a read that never
    // returns, until it is replaced.
    std::function<std::optional<int>(int attempt)> stall_decoder;
    // For measurements: called once, when the output has taken the first sound.
    std::function<void()> sound_started;
};

Result<> play_sound(const SoundSource& source, float volume, const PlaybackLimits& limits,
                    const PlaybackControl& control);
// Decodes the start of the sound (as a playback does before it starts the output),
// without an output device and without playing it.
Result<> probe_sound(const SoundSource& source, const PlaybackLimits& limits, const PlaybackControl& control);

}  // namespace tavrik::platform::qt

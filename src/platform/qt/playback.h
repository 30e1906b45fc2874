#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/error.h"
#include "platform/audio.h"

// One playback or probe on the audio owner thread, with Qt Multimedia. Each call
// runs its own event loop until the sound has been played, failed, ran out of time
// or was stopped, and releases every Qt object before it returns.
namespace tavrik::platform::qt {

using Clock = std::chrono::steady_clock;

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
    // For tests: a decoder whose attempt number (from 0) gives a count here is no longer
    // listened to once it has given that many buffers (0: never listened to), as a decoder
    // that stalls before its first buffer or part way through.
    std::function<std::optional<int>(int attempt)> stall_decoder;
};

Result<> play_sound(const SoundSource& source, float volume, const PlaybackLimits& limits,
                    const PlaybackControl& control);
// Loads the sound without an output device and without playing it.
Result<> probe_sound(const SoundSource& source, const PlaybackLimits& limits, const PlaybackControl& control);

}  // namespace tavrik::platform::qt

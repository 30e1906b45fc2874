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

// One playback or probe, on a thread of its own. The sound is decoded with FFmpeg on a
// decoder thread, a bounded stretch ahead of what plays, and taken by a stream of its own
// on the sound server (see sink_stream.h) that holds about two seconds: a sound of any
// length costs the same memory and starts as soon as its beginning is decoded, a busy
// machine may hold the playing thread that long without a gap, and sounds played at once
// are mixed by the server. A stream that runs dry pauses and goes on. A stream whose server
// stops taking its sound while it holds some is started again (corked, uncorked and
// triggered), and only after that may it stall for the stall limit. Each call returns once the output has played all of
// the sound, or it failed, ran out of time or was stopped (which drops what the stream
// holds at once), and releases every Qt object and decoder before it returns.
namespace tavrik::platform::qt {

struct SoundFile {
    std::filesystem::path path;
};
struct SoundResource {
    std::string name;  // ":/…"
};
using SoundSource = std::variant<SoundFile, SoundResource, const Pcm*>;

// How a playback talks to its caller: it keeps telling how long to wait for it at most
// (the time moves on while the playback makes progress; a caller that sees it pass knows
// the playback hangs in the sound system) and looks at the stop flag several times a second.
struct PlaybackControl {
    std::function<void(Clock::time_point)> set_deadline;
    std::function<bool()> stopping;
    // For tests: a decoder whose attempt number (from 0) gives a count here hangs before it
    // hands over its chunk with that number (0: before the first), as on a read that never
    // returns, until it is replaced.
    std::function<std::optional<int>(int attempt)> stall_decoder;
    // For measurements: called once, when the output has played the first sound.
    std::function<void()> sound_started;
    // For tests: called each time the output is fed, with how much sound lies decoded
    // and not yet handed to the output.
    std::function<void(std::chrono::microseconds)> decoded_ahead;
    // For tests: a decoder that takes over finds that it cannot seek.
    bool seek_fails = false;
    // For tests: called before each look at the stream with how much of the sound the
    // output has played; it may hold the feeding thread, as a busy machine does.
    std::function<void(std::chrono::microseconds played)> before_feed;
    // For tests and measurements: called when a stream opens, with the buffer the server
    // granted it.
    std::function<void(std::chrono::microseconds buffer)> stream_opened;
};

Result<> play_sound(const SoundSource& source, float volume, const PlaybackLimits& limits,
                    const PlaybackControl& control);
// Decodes the start of the sound (as a playback does before it starts the output),
// without an output device and without playing it.
Result<> probe_sound(const SoundSource& source, const PlaybackLimits& limits, const PlaybackControl& control);

}  // namespace tavrik::platform::qt

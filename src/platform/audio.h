#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

// Sound output: every sound of the program (the warning chime, alarm sounds, speech)
// plays through one audio layer on the default output device, each in a stream of its
// own that the sound server mixes with the others: a call never waits for another one's
// sound. Each call blocks its (background) caller until the sound has played or failed,
// and is bounded in time.
namespace tavrik::platform {

// 16-bit signed little-endian PCM, interleaved when there are several channels.
struct Pcm {
    std::vector<std::int16_t> samples;
    int sample_rate = 22050;
    int channels = 1;
};

// Time limits of one playback. `load` bounds opening the source and decoding its start;
// a sound is decoded while it plays, and the time the output spends waiting for a late
// decoder counts against it too. `stall` bounds how long the output may take no sound
// while it holds sound to play (a sink that stopped, a server that stopped answering):
// a sound of any length, on a sink of any latency, plays to its end as long as the
// output keeps taking it.
struct PlaybackLimits {
    std::chrono::milliseconds load{5000};
    std::chrono::milliseconds stall{5000};
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Plays a sound file (WAV, MP3 or WMA) at `volume` (0.0 silent to 1.0 full) and returns
    // once the output has played all of it. Fails at once when there is no output device.
    virtual Result<> play_file(const std::filesystem::path& file, float volume,
                               const PlaybackLimits& limits = {}) = 0;
    // The same for a compiled-in Qt resource (":/…" path).
    virtual Result<> play_resource(const std::string& resource, float volume,
                                   const PlaybackLimits& limits = {}) = 0;
    // Plays PCM samples.
    virtual Result<> play_pcm(const Pcm& pcm, float volume, const PlaybackLimits& limits = {}) = 0;
    // Checks that a sound file can be loaded (its format is readable), without playing it
    // and without an output device.
    virtual Result<> probe_file(const std::filesystem::path& file, const PlaybackLimits& limits = {}) = 0;
    // Stops what plays and releases the output; later calls fail. Called once at quit.
    virtual void shut_down() = 0;
};

// Messages of the errors the layer gives itself (a player's own error text is passed on as it is).
inline constexpr const char* kNoOutputDevice = "没有可用的音频输出设备";
inline constexpr const char* kOutputClosed = "音频输出已关闭";
inline constexpr const char* kLoadTimedOut = "加载声音超时";
inline constexpr const char* kPlayTimedOut = "播放声音超时";
inline constexpr const char* kOutputNotResponding = "音频输出无响应";

// The warning chime compiled into the program.
inline constexpr const char* kWarningChimeResource = ":/sounds/chime.wav";

// Plays the warning chime at full volume; every failure reads "无法播放预警提示音"
// with the output's error as its cause.
Result<> play_warning_chime(AudioOutput& output, const PlaybackLimits& limits = {});

}  // namespace tavrik::platform

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

// Sound output: every sound of the program (the warning chime, alarm sounds, speech)
// plays through one audio layer on the default output device. Each call blocks its
// (background) caller until the sound has played or failed, and is bounded in time.
namespace tavrik::platform {

// 16-bit signed little-endian PCM, interleaved when there are several channels.
struct Pcm {
    std::vector<std::int16_t> samples;
    int sample_rate = 22050;
    int channels = 1;
};

// Time limits of one playback: loading (opening the source and decoding its start) and
// playing (the sound's length plus the margin). A sound is decoded while it plays: the
// time the output spends waiting for a late decoder counts against the load limit too,
// and extends the playing limit by as much.
struct PlaybackLimits {
    std::chrono::milliseconds load{5000};
    std::chrono::milliseconds margin{2000};
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Plays a sound file (WAV, MP3, …) at `volume` (0.0 silent to 1.0 full) and returns
    // when it has ended. Fails at once when there is no output device.
    virtual Result<> play_file(const std::filesystem::path& file, float volume,
                               const PlaybackLimits& limits = {}) = 0;
    // The same for a compiled-in Qt resource (":/…" path).
    virtual Result<> play_resource(const std::string& resource, float volume,
                                   const PlaybackLimits& limits = {}) = 0;
    // Plays PCM samples.
    virtual Result<> play_pcm(const Pcm& pcm, float volume, const PlaybackLimits& limits = {}) = 0;
    // Checks that a sound file can be loaded (its format is readable), without playing it.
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

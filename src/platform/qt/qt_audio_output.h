#pragma once

#include <chrono>
#include <memory>

#include "platform/audio.h"

// The sound output: sound files decoded with FFmpeg, every sound played through a stream
// of its own on the sound server (see playback.h). Each call plays on a thread of its own
// and blocks its caller until the sound has played or failed; calls made at once play at
// once, and the server mixes them. Every playback is bounded by its limits; a caller
// whose playback hangs inside the sound system gives up after the playback's limit and
// a grace period, and while a playback stays stuck new calls fail at once. Needs a
// QCoreApplication for as long as it plays.
namespace tavrik::platform::qt {

class QtAudioOutput final : public AudioOutput {
public:
    struct Options {
        // How long past a playback's own limit its caller still waits for its thread.
        std::chrono::milliseconds grace{3000};
        // How long shut_down waits for the playing threads to end before it leaves them behind.
        std::chrono::milliseconds stop{10000};
    };

    QtAudioOutput();
    explicit QtAudioOutput(Options options);
    ~QtAudioOutput() override;
    QtAudioOutput(const QtAudioOutput&) = delete;
    QtAudioOutput& operator=(const QtAudioOutput&) = delete;

    Result<> play_file(const std::filesystem::path& file, float volume, const PlaybackLimits& limits = {}) override;
    Result<> play_resource(const std::string& resource, float volume, const PlaybackLimits& limits = {}) override;
    Result<> play_pcm(const Pcm& pcm, float volume, const PlaybackLimits& limits = {}) override;
    Result<> probe_file(const std::filesystem::path& file, const PlaybackLimits& limits = {}) override;
    // Stops what plays, closes the streams and ends the playing threads (waiting at most
    // the stop limit for stuck ones); later calls fail. Qt 6.4 closes its PulseAudio
    // connection in a static destructor, unsafely (see end_process): a process that
    // played sound ends with end_process once the output is shut down.
    void shut_down() override;

private:
    struct Request;
    struct Shared;

    Result<> submit(std::shared_ptr<Request> request);

    // Shared with the playing threads, which may outlive this object when they are stuck.
    // They are plain threads: a Qt thread object would belong to the caller's thread
    // (often a short-lived alarm thread) and make it a Qt thread whose clean-up may run
    // while the process exits.
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavrik::platform::qt

#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "platform/audio.h"

// The sound output: sound files decoded with FFmpeg, every sound played through a Qt
// Multimedia sink on the sound server (see playback.h). One owner thread holds
// the output and plays one request at a time; callers on any other thread queue
// and block until their sound has played or failed. Every playback is bounded by
// its limits; a caller whose playback hangs inside the sound system gives up after
// the limit and a grace period, and while the owner stays stuck new calls fail at
// once. Needs a QCoreApplication for as long as it plays.
namespace tavrik::platform::qt {

class QtAudioOutput final : public AudioOutput {
public:
    struct Options {
        // How long past a playback's own limit its caller still waits for the owner thread.
        std::chrono::milliseconds grace{3000};
        // How long shut_down waits for the owner thread to end before it leaves it behind.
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
    // Stops what plays, closes its stream and ends the owner thread (waiting at most
    // the stop limit for a stuck one); queued and later calls fail. Qt 6.4 closes its
    // PulseAudio connection in a static destructor, unsafely (see end_process): a
    // process that played sound ends with end_process once the output is shut down.
    void shut_down() override;

private:
    struct Request;
    struct Shared;

    Result<> submit(std::shared_ptr<Request> request);

    // Shared with the owner thread, which may outlive this object when it is stuck.
    std::shared_ptr<Shared> shared_;
    // A plain thread, started by whichever caller comes first: a Qt thread object would
    // belong to that caller's thread (often a short-lived alarm thread) and make it a
    // Qt thread whose clean-up may run while the process exits.
    std::thread owner_;
};

}  // namespace tavrik::platform::qt

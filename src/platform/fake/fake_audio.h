#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio.h"

// Sound output without a device, for tests and the demo mode: every request is
// recorded and answered with a scripted result, at once, after a delay, or when
// the test releases it. Like the real output it answers requests made at once
// independently (one held request holds up no other) and refuses everything after
// shut_down.
namespace tavrik::platform::fake {

struct AudioRequest {
    enum class Kind { File, Resource, Pcm, Probe };
    Kind kind = Kind::File;
    std::string source;  // the file or resource; empty for PCM
    Pcm pcm;             // PCM requests only
    float volume = 0.0f; // 0 for probes
    PlaybackLimits limits;
};

struct AudioAnswer {
    Result<> result = {};
    std::chrono::milliseconds delay{0};
    bool held = false;  // waits for release() (or shut_down) before answering
};

class FakeAudioOutput final : public AudioOutput {
public:
    Result<> play_file(const std::filesystem::path& file, float volume, const PlaybackLimits& limits = {}) override;
    Result<> play_resource(const std::string& resource, float volume, const PlaybackLimits& limits = {}) override;
    Result<> play_pcm(const Pcm& pcm, float volume, const PlaybackLimits& limits = {}) override;
    Result<> probe_file(const std::filesystem::path& file, const PlaybackLimits& limits = {}) override;
    void shut_down() override;

    // The answers of the next requests, in order; once they are used up, `set_default`'s
    // answer (success at once unless changed) serves every request.
    void script(AudioAnswer answer);
    void set_default(AudioAnswer answer);
    // Lets one held request answer (the one held longest).
    void release();

    std::vector<AudioRequest> requests() const;
    // Waits until `count` requests have been recorded; false when the time ran out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool is_shut_down() const;

private:
    Result<> answer(AudioRequest request);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<AudioAnswer> script_;
    AudioAnswer default_;
    std::vector<AudioRequest> requests_;
    std::size_t held_ = 0;      // held requests so far
    std::size_t released_ = 0;  // of those, how many may answer
    bool shut_down_ = false;
};

}  // namespace tavrik::platform::fake

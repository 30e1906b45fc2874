/*
 * Records audio requests and answers them from a script. The play and probe calls each pack their
 * arguments into an AudioRequest and pass it to answer(), which picks the reply and may block the
 * calling thread. One mutex guards all state, and one condition variable wakes both the blocked
 * requests and the tests in wait_for_requests, so changes are announced with notify_all.
 */
#include "platform/fake/fake_audio.h"

namespace tavrik::platform::fake {

Result<> FakeAudioOutput::play_file(const std::filesystem::path& file, float volume, const PlaybackLimits& limits) {
    return answer({.kind = AudioRequest::Kind::File, .source = file.string(), .pcm = {}, .volume = volume, .limits = limits});
}

Result<> FakeAudioOutput::play_resource(const std::string& resource, float volume, const PlaybackLimits& limits) {
    return answer({.kind = AudioRequest::Kind::Resource, .source = resource, .pcm = {}, .volume = volume, .limits = limits});
}

Result<> FakeAudioOutput::play_pcm(const Pcm& pcm, float volume, const PlaybackLimits& limits) {
    return answer({.kind = AudioRequest::Kind::Pcm, .source = {}, .pcm = pcm, .volume = volume, .limits = limits});
}

Result<> FakeAudioOutput::probe_file(const std::filesystem::path& file, const PlaybackLimits& limits) {
    return answer({.kind = AudioRequest::Kind::Probe, .source = file.string(), .pcm = {}, .volume = 0.0f, .limits = limits});
}

void FakeAudioOutput::shut_down() {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    changed_.notify_all();
}

void FakeAudioOutput::script(AudioAnswer answer) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(answer));
}

void FakeAudioOutput::set_default(AudioAnswer answer) {
    std::lock_guard lock(mutex_);
    default_ = std::move(answer);
}

// Releases are counted, not lost: one made before a request is held lets that request through
// without waiting.
void FakeAudioOutput::release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
}

std::vector<AudioRequest> FakeAudioOutput::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeAudioOutput::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool FakeAudioOutput::is_shut_down() const {
    std::lock_guard lock(mutex_);
    return shut_down_;
}

Result<> FakeAudioOutput::answer(AudioRequest request) {
    std::unique_lock lock(mutex_);
    // A request refused here is not recorded and uses up no scripted answer.
    if (shut_down_) return fail(kOutputClosed);
    requests_.push_back(std::move(request));
    changed_.notify_all();
    AudioAnswer reply = default_;
    if (!script_.empty()) {
        reply = std::move(script_.front());
        script_.pop_front();
    }
    // With a predicate, wait_for returns its final value: true means shut down, false means the
    // delay has passed. The mutex is free during the wait, so other requests go on.
    if (reply.delay.count() > 0 && changed_.wait_for(lock, reply.delay, [&] { return shut_down_; })) {
        return fail(kOutputClosed);
    }
    if (reply.held) {
        // Turns keep the order of holding. Two held requests get turns 0 and 1; the first
        // release() sets released_ to 1, which lets only turn 0 pass.
        const std::size_t turn = held_++;
        changed_.wait(lock, [&] { return shut_down_ || released_ > turn; });
        // A request that was already released still gives its scripted result after a shutdown.
        if (released_ <= turn) return fail(kOutputClosed);
    }
    return reply.result;
}

}  // namespace tavrik::platform::fake

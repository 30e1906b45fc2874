#include "platform/qt/qt_audio_output.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "platform/qt/playback.h"

namespace tavrik::platform::qt {

namespace {
constexpr const char* kTarget = "tavrik::platform::audio";
}  // namespace

struct QtAudioOutput::Request {
    SoundSource source;
    Pcm pcm;  // the copy a PCM request plays
    float volume = 1.0f;
    PlaybackLimits limits;
    bool probe = false;
    // Under the shared mutex:
    std::optional<Clock::time_point> deadline;  // the owner's limit while it works on this request
    std::optional<Result<>> result;
};

struct QtAudioOutput::Shared {
    explicit Shared(Options options) : options(options) {}

    // The owner's request has run past its limit and the grace period.
    bool owner_stuck(Clock::time_point now) const {
        return current && current->deadline && now > *current->deadline + options.grace;
    }
    void run_owner();

    const Options options;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Request>> queue;
    std::shared_ptr<Request> current;
    bool owner_running = false;
    bool closed = false;
    std::atomic<bool> stopping{false};
};

void QtAudioOutput::Shared::run_owner() {
    for (;;) {
        std::shared_ptr<Request> request;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return closed || !queue.empty(); });
            if (closed) break;
            request = queue.front();
            queue.pop_front();
            current = request;
            request->deadline = Clock::now() + request->limits.load;
            changed.notify_all();
        }
        const PlaybackControl control{
            .set_deadline =
                [&](Clock::time_point deadline) {
                    std::lock_guard lock(mutex);
                    request->deadline = deadline;
                    changed.notify_all();
                },
            .stopping = [this] { return stopping.load(); },
            .stall_decoder = {},
            .sound_started = {},
        };
        Result<> result = request->probe ? probe_sound(request->source, request->limits, control)
                                         : play_sound(request->source, request->volume, request->limits, control);
        std::lock_guard lock(mutex);
        request->result = std::move(result);
        current.reset();
        changed.notify_all();
    }
    std::lock_guard lock(mutex);
    owner_running = false;
    changed.notify_all();
}

QtAudioOutput::QtAudioOutput() : QtAudioOutput(Options{}) {}

QtAudioOutput::QtAudioOutput(Options options) : shared_(std::make_shared<Shared>(options)) {}

QtAudioOutput::~QtAudioOutput() { shut_down(); }

Result<> QtAudioOutput::play_file(const std::filesystem::path& file, float volume, const PlaybackLimits& limits) {
    auto request = std::make_shared<Request>();
    request->source = SoundFile{file};
    request->volume = volume;
    request->limits = limits;
    return submit(std::move(request));
}

Result<> QtAudioOutput::play_resource(const std::string& resource, float volume, const PlaybackLimits& limits) {
    auto request = std::make_shared<Request>();
    request->source = SoundResource{resource};
    request->volume = volume;
    request->limits = limits;
    return submit(std::move(request));
}

Result<> QtAudioOutput::play_pcm(const Pcm& pcm, float volume, const PlaybackLimits& limits) {
    auto request = std::make_shared<Request>();
    request->pcm = pcm;
    request->source = &request->pcm;
    request->volume = volume;
    request->limits = limits;
    return submit(std::move(request));
}

Result<> QtAudioOutput::probe_file(const std::filesystem::path& file, const PlaybackLimits& limits) {
    auto request = std::make_shared<Request>();
    request->source = SoundFile{file};
    request->limits = limits;
    request->probe = true;
    return submit(std::move(request));
}

Result<> QtAudioOutput::submit(std::shared_ptr<Request> request) {
    Shared& shared = *shared_;
    std::unique_lock lock(shared.mutex);
    if (shared.closed) return fail(kOutputClosed);
    if (shared.owner_stuck(Clock::now())) return fail(kOutputNotResponding);
    if (!shared.owner_running) {
        shared.owner_running = true;
        try {
            owner_ = std::thread([state = shared_] { state->run_owner(); });
        } catch (const std::system_error&) {
            shared.owner_running = false;
            return fail(kOutputNotResponding);
        }
    }
    shared.queue.push_back(request);
    shared.changed.notify_all();

    // Wait for the result; give up when the request (or the one before it) has run
    // past its limit and the grace period: the owner is stuck in the sound system.
    for (;;) {
        if (request->result) return *request->result;
        const auto now = Clock::now();
        if (shared.owner_stuck(now)) {
            if (shared.current == request) {
                log::warn(kTarget, "audio output not responding, playback abandoned");
            } else {
                std::erase(shared.queue, request);
            }
            return fail(kOutputNotResponding);
        }
        if (shared.current && shared.current->deadline) {
            shared.changed.wait_until(lock,
                                      *shared.current->deadline + shared.options.grace + std::chrono::milliseconds(1));
        } else {
            shared.changed.wait(lock);
        }
    }
}

void QtAudioOutput::shut_down() {
    Shared& shared = *shared_;
    std::unique_lock lock(shared.mutex);
    if (!shared.closed) {
        shared.closed = true;
        shared.stopping = true;
        for (auto& waiting : shared.queue) waiting->result = fail(kOutputClosed);
        shared.queue.clear();
        shared.changed.notify_all();
    }
    std::thread owner = std::move(owner_);
    if (!owner.joinable()) return;
    // A playback sees the stop flag within milliseconds and closes its stream before
    // the thread ends (on a busy machine the teardown of the player and the stream
    // can take seconds); only a thread stuck inside the sound system is left behind.
    if (shared.changed.wait_for(lock, shared.options.stop, [&] { return !shared.owner_running; })) {
        lock.unlock();
        owner.join();
    } else {
        log::warn(kTarget, "audio output thread did not stop");
        owner.detach();
    }
}

}  // namespace tavrik::platform::qt

#include "platform/qt/qt_audio_output.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/qt/output_host.h"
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
    Clock::time_point deadline;  // how long to wait for its thread at most (plus the grace)
    std::optional<Result<>> result;
    bool ended = false;  // its thread has let go of everything
    std::thread thread;
};

struct QtAudioOutput::Shared {
    explicit Shared(Options options) : options(options) {}

    // A playing thread has run past its limit and the grace period.
    bool stuck(Clock::time_point now) const {
        return std::ranges::any_of(playing,
                                   [&](const auto& r) { return !r->ended && now > r->deadline + options.grace; });
    }
    // Joins the threads that have ended.
    void reap() {
        std::erase_if(playing, [](const auto& r) {
            if (!r->ended) return false;
            r->thread.join();
            return true;
        });
    }
    void play(const std::shared_ptr<Request>& request);

    const Options options;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Request>> playing;  // requests whose thread has not been joined
    bool closed = false;
    std::atomic<bool> stopping{false};
};

void QtAudioOutput::Shared::play(const std::shared_ptr<Request>& request) {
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
        .decoded_ahead = {},
        .seek_fails = false,
        .before_feed = {},
        .stream_opened = {},
    };
    Result<> result = request->probe ? probe_sound(request->source, request->limits, control)
                                     : play_sound(request->source, request->volume, request->limits, control);
    std::lock_guard lock(mutex);
    request->result = std::move(result);
    request->ended = true;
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
    shared.reap();
    if (shared.stuck(Clock::now())) return fail(kOutputNotResponding);
    request->deadline = Clock::now() + std::max(request->limits.load, request->limits.stall);
    try {
        request->thread = std::thread([state = shared_, request] {
            name_this_thread("tavrik-play");
            state->play(request);
        });
    } catch (const std::system_error&) {
        return fail(kOutputNotResponding);
    }
    shared.playing.push_back(request);

    // Wait for the result; give up when the playback has run past its limit and the grace
    // period: its thread is stuck in the sound system.
    for (;;) {
        if (request->result) return *request->result;
        if (Clock::now() > request->deadline + shared.options.grace) {
            log::warn(kTarget, "audio output not responding, playback abandoned");
            return fail(kOutputNotResponding);
        }
        shared.changed.wait_until(lock, request->deadline + shared.options.grace + std::chrono::milliseconds(1));
    }
}

void QtAudioOutput::shut_down() {
    Shared& shared = *shared_;
    std::unique_lock lock(shared.mutex);
    shared.closed = true;
    shared.stopping = true;
    shared.changed.notify_all();
    // A playback sees the stop flag within milliseconds and closes its stream before its
    // thread ends (on a busy machine the teardown of the stream can take seconds); only a
    // thread stuck inside the sound system is left behind.
    const bool all_ended = shared.changed.wait_for(lock, shared.options.stop, [&] {
        return std::ranges::all_of(shared.playing, [](const auto& r) { return r->ended; });
    });
    if (!all_ended) log::warn(kTarget, "audio output thread did not stop");
    for (auto& request : shared.playing) {
        if (request->ended) {
            request->thread.join();
        } else {
            request->thread.detach();
        }
    }
    shared.playing.clear();
}

}  // namespace tavrik::platform::qt

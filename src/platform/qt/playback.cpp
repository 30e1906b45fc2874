#include "platform/qt/playback.h"

#include <QAudioFormat>
#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "platform/qt/output_host.h"
#include "platform/qt/sink_stream.h"
#include "platform/qt/sound_decoder.h"
#include "platform/qt/stream_feed.h"

namespace tavrik::platform::qt {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr const char* kAudioLog = "tavrik::platform::audio";
// How often a playback looks at its stream and feeds it; the stream's buffer holds many
// times as much, so a thread that a busy machine runs late leaves no gap.
constexpr milliseconds kFeedTick{25};
// The sound the stream and the device hold ahead of what is heard (the server splits it
// between the two): an alarm needs no short latency, and this much outlasts the delays of
// a busy machine (as a plain paplay does).
constexpr milliseconds kStreamBuffer{2000};
// How long a stream may hold sound that the server does not take before it is started
// again (longer than any sink's latency; at most the stall limit). The stall limit counts
// from then. (A stream is not opened anew instead: Qt 6.4 waits without end for a stream
// that the server fails to make, as pipewire-pulse does while PipeWire does not answer.)
constexpr milliseconds kRestartAfter{3000};
// How long a stream that holds sound and waits for more (the decoder is late) may take
// nothing before it is started with what it holds.
constexpr milliseconds kTriggerAfter{200};
// How often a stream is tried again while Qt has no connection for streams.
constexpr milliseconds kReopenTick{100};
// How often a loading playback looks at its decoder.
constexpr milliseconds kLoadTick{10};
// Silence the output plays after the sound before the stream stops, so that the
// sound's end has surely left the device.
constexpr microseconds kTail{100'000};
// How much decoded sound may wait ahead of the output: three seconds of stereo. This,
// not the sound's length, is what a playing sound costs.
constexpr std::size_t kAheadBytes = std::size_t(kOutputRate) * 2 * 2 * 3;
// What is decoded before the output starts (or the whole sound, when it is shorter).
constexpr milliseconds kStartAhead{250};
// A decoder that shows no sign of life (no read, no chunk) for this long while it is
// not waiting for the output is taken to hang: a new one takes over where it stopped.
// Each next one is waited for twice as long as the one before.
constexpr milliseconds kFirstDecoderWait{1000};
// How long the end of a playback waits for its decoders to stop before it leaves a
// hanging one behind.
constexpr milliseconds kDecoderStop{1000};
// How often a playback tells its caller how long to wait for it at most.
constexpr milliseconds kReportEvery{500};

std::int64_t time_to_bytes(milliseconds time, const QAudioFormat& format) {
    return std::int64_t(format.sampleRate()) * format.bytesPerFrame() * time.count() / 1000;
}

microseconds bytes_to_time(std::int64_t bytes, const QAudioFormat& format) {
    const std::int64_t per_second = std::int64_t(format.sampleRate()) * format.bytesPerFrame();
    if (per_second <= 0) return microseconds{0};
    return microseconds{bytes * 1'000'000 / per_second};
}

QAudioFormat pcm_format(int rate, int channels) {
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

// Tells the caller, now and then, how long to wait for this playback at most: longer than
// any of its own limits from now on, so that only a playback that no longer runs (it hangs
// inside the sound system) lets the time pass.
class Watch final {
public:
    Watch(const PlaybackControl& control, const PlaybackLimits& limits)
        : control_(control), span_(std::max(limits.load, limits.stall) + std::chrono::seconds(1)) {}

    void alive(Clock::time_point now) {
        if (now - reported_ < kReportEvery) return;
        reported_ = now;
        control_.set_deadline(now + span_);
    }

private:
    const PlaybackControl& control_;
    const milliseconds span_;
    Clock::time_point reported_{};
};

// The decoder threads of one sound, and the watch on them: a decoder that hangs is
// retired and a new one goes on from the frame after the last chunk the old one handed
// over. At the end every decoder is retired and its thread joined; one that hangs in a
// read the system does not return from is left behind (it owns what it uses).
class Decoding final {
public:
    Decoding(SoundInput input, const PlaybackControl& control)
        : input_(std::move(input)), control_(control), buffer_(std::make_shared<PcmBuffer>(kAheadBytes)) {}
    ~Decoding() {
        buffer_->close();
        const bool all_ended = buffer_->wait_all_ended(kDecoderStop);
        for (auto& [decoder, thread] : threads_) {
            if (all_ended || buffer_->ended(decoder)) {
                thread.join();
            } else {
                log::warn(kAudioLog, "sound decoder did not stop, left behind", {{"sound", input_.name}});
                thread.detach();
            }
        }
    }
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;

    PcmBuffer& buffer() { return *buffer_; }

    Result<> start() {
        const auto turn = buffer_->next_turn();
        DecodeJob job{
            .input = input_,
            .buffer = buffer_,
            .turn = turn,
            .stall_before_chunk = control_.stall_decoder ? control_.stall_decoder(attempts_) : std::nullopt,
            .seek_fails = control_.seek_fails,
        };
        ++attempts_;
        try {
            threads_.emplace_back(turn.decoder, std::thread(decode_sound, std::move(job)));
        } catch (const std::system_error& error) {
            buffer_->end(turn.decoder);
            log::warn(kAudioLog, "cannot start sound decoder", {{"error", error.what()}});
            return fail("无法解码声音");
        }
        return {};
    }

    // Replaces the decoder when it has shown no sign of life for its wait.
    Result<> watch(const PcmBuffer::Status& status, Clock::time_point now) {
        if (status.finished || status.error || status.waiting_for_room || now - status.progress < wait_) {
            return {};
        }
        log::warn(kAudioLog, "sound decoder hangs, a new one goes on where it stopped",
                  {{"sound", input_.name},
                   {"attempt", std::to_string(attempts_ + 1)},
                   {"waited_ms", std::to_string(wait_.count())},
                   {"decoded_bytes", std::to_string(status.pushed_bytes)}});
        wait_ *= 2;
        return start();
    }

private:
    const SoundInput input_;
    const PlaybackControl& control_;
    const std::shared_ptr<PcmBuffer> buffer_;
    std::vector<std::pair<int, std::thread>> threads_;
    int attempts_ = 0;
    milliseconds wait_ = kFirstDecoderWait;
};

Result<SoundInput> sound_input(const SoundSource& source) {
    if (const auto* file = std::get_if<SoundFile>(&source)) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file->path, ec)) {
            return fail(Error("无法打开声音文件").caused_by(file->path.string()));
        }
        return SoundInput{.name = file->path.string(), .file = file->path, .bytes = nullptr};
    }
    // A compiled-in resource is in memory already; the decoder gets its own copy of the
    // bytes, which it reads without Qt.
    const auto& name = std::get<SoundResource>(source).name;
    QFile resource(QString::fromStdString(name));
    if (!resource.open(QIODevice::ReadOnly)) return fail(Error("找不到声音资源").caused_by(name));
    const QByteArray bytes = resource.readAll();
    return SoundInput{
        .name = name, .file = {}, .bytes = std::make_shared<const std::vector<char>>(bytes.begin(), bytes.end())};
}

// Decodes the start of the sound, replacing a decoder that hangs, until enough lies
// ahead for the output to start, or the whole sound when it is shorter.
Result<> load(Decoding& decoding, const PlaybackControl& control, Watch& watch, Clock::time_point deadline) {
    if (auto begun = decoding.start(); !begun) return begun;
    for (;;) {
        if (control.stopping()) return fail(kOutputClosed);
        const auto now = Clock::now();
        watch.alive(now);
        const auto status = decoding.buffer().status();
        if (status.error) return fail(*status.error);
        if (status.finished) return status.pushed_bytes > 0 ? Result<>{} : fail(kNoSoundInFile);
        if (status.channels > 0 &&
            status.pushed_bytes >= time_to_bytes(kStartAhead, pcm_format(kOutputRate, status.channels))) {
            return {};
        }
        if (auto watched = decoding.watch(status, now); !watched) return fail(watched.error());
        if (now >= deadline) return fail(kLoadTimedOut);
        std::this_thread::sleep_for(kLoadTick);
    }
}

Result<QAudioDevice> output_device(const PlaybackControl& control, Clock::time_point until);

// A stream on the device, tried again while Qt has no connection for streams (Qt makes one
// again a few seconds after the server came back) until `until`.
Result<std::unique_ptr<SinkStream>> open_stream(QAudioDevice device, const QAudioFormat& format, float volume,
                                                StreamFeed& feed, const PlaybackControl& control, Watch& watch,
                                                Clock::time_point until) {
    for (;;) {
        bool not_connected = false;
        auto opened = SinkStream::open(device, format, volume, kStreamBuffer,
                                       [&feed](char* data, std::int64_t max) { return feed.pull(data, max); },
                                       &not_connected);
        if (opened) {
            if (control.stream_opened) control.stream_opened(bytes_to_time((*opened)->buffer_bytes(), format));
            return opened;
        }
        if (!not_connected || Clock::now() >= until) return opened;
        if (control.stopping()) return fail(kOutputClosed);
        watch.alive(Clock::now());
        std::this_thread::sleep_for(kReopenTick);
        auto again = output_device(control, until);
        if (!again) return fail(again.error());
        device = *again;
    }
}

// Feeds the buffer to a stream of its own on `device` until the output has played all of
// the sound and a short tail of silence, the stream breaks, or a limit passes: the decoder
// kept the output waiting longer than the load limit in all, or the server took no sound
// from the stream while it held some, for the stall limit after the stream was started
// again. How long the server takes to play what it was given (its
// latency) plays no part. Once the sound has been taken, silence follows, so the stream
// never runs dry while the end of the sound passes through it.
Result<> play_stream(const QAudioDevice& device, PcmBuffer& buffer, const QAudioFormat& format, float volume,
                     const PlaybackLimits& limits, const PlaybackControl& control, Watch& watch, Decoding* decoding) {
    StreamFeed feed(buffer, format.bytesPerFrame());
    auto opened = open_stream(device, format, volume, feed, control, watch, Clock::now() + limits.load);
    if (!opened) return fail(opened.error());
    std::unique_ptr<SinkStream> stream = std::move(*opened);
    const std::int64_t tail_bytes = time_to_bytes(duration_cast<milliseconds>(kTail), format);
    // How long the server may take nothing from a stream that holds sound before it is
    // started again.
    const milliseconds restart_after = std::min(kRestartAfter, limits.stall);
    std::int64_t taken = 0;  // the place up to which the server has taken the sound
    auto progress = Clock::now();  // when the server last took something
    auto last = progress;
    // While the server takes nothing: the stream was started again at this time.
    bool restarted = false;
    bool triggered = false;  // started early, with less than the server waits for
    Clock::time_point restarted_at{};
    int restarts = 0;
    microseconds starved{0};
    bool sounded = false;
    SinkStream::Look look;
    PcmBuffer::Status status;
    const auto timed_out = [&] {
        log::warn(kAudioLog, "playback timed out",
                  {{"handed_bytes", std::to_string(feed.place())},
                   {"taken_bytes", std::to_string(taken)},
                   {"free_bytes", std::to_string(look.free)},
                   {"stream_bytes", std::to_string(stream->buffer_bytes())},
                   {"played_us", std::to_string(look.played_us)},
                   {"sound_bytes", std::to_string(status.pushed_bytes)},
                   {"finished", status.finished ? "yes" : "no"},
                   {"restarts", std::to_string(restarts)},
                   {"starved_ms", std::to_string(duration_cast<milliseconds>(starved).count())}});
        return fail(kPlayTimedOut);
    };
    const auto played = [&] { return time_to_bytes(duration_cast<milliseconds>(microseconds{look.played_us}), format); };
    for (;;) {
        if (control.stopping()) return fail(kOutputClosed);
        if (control.before_feed) control.before_feed(bytes_to_time(played(), format));
        auto now = Clock::now();
        watch.alive(now);
        look = stream->look();
        now = Clock::now();
        if (look.failed) return fail("音频输出出错");
        status = buffer.status();
        if (status.error) return fail(*status.error);
        // What the stream holds lies between the place the server has taken it up to and
        // the place the feed has reached.
        const std::int64_t held = std::max<std::int64_t>(stream->empty_room() - look.free, 0);
        if (feed.place() - held > taken) {
            taken = feed.place() - held;
            progress = now;
            restarted = false;
            triggered = false;
        }
        // The device has begun to play once the server took sound (how much it has
        // played is partly a guess made from the time that passed).
        if (!sounded && taken > 0 && look.played_us > 0) {
            sounded = true;
            if (control.sound_started) control.sound_started();
        }
        if (control.decoded_ahead) control.decoded_ahead(bytes_to_time(std::int64_t(status.buffered), format));
        // Done once the server has taken the whole sound and the device has played it.
        if (feed.sound_end() >= 0 && taken >= feed.sound_end() && played() >= feed.sound_end() + tail_bytes) {
            if (stream->underruns() > 0 || restarts > 0) {
                log::debug(kAudioLog, "sound played after pauses",
                           {{"idle", std::to_string(stream->underruns())}, {"restarts", std::to_string(restarts)}});
            }
            return {};
        }
        if (!status.finished) {
            if (status.buffered == 0) {
                starved += duration_cast<microseconds>(now - last);
                if (starved > limits.load) return fail(kLoadTimedOut);
                // The server starts a stream (and starts it again after it ran dry) once it
                // holds most of its buffer: while the decoder is late, what the stream
                // holds is played now.
                if (!triggered && held > 0 && now - progress > kTriggerAfter) {
                    stream->restart();
                    triggered = true;
                }
            }
            if (decoding) {
                if (auto watched = decoding->watch(status, now); !watched) return fail(watched.error());
            }
        }
        // The stream holds sound the server does not take: start it again, and only then
        // count the stall.
        if (held > 0) {
            if (!restarted && now - progress > restart_after) {
                log::warn(kAudioLog, "sound server takes nothing from the stream, starting it again",
                          {{"held_bytes", std::to_string(held)}, {"taken_bytes", std::to_string(taken)}});
                stream->restart();
                ++restarts;
                restarted = true;
                restarted_at = Clock::now();
            } else if (restarted && now - std::max(progress, restarted_at) > limits.stall) {
                return timed_out();
            }
        }
        last = now;
        std::this_thread::sleep_for(kFeedTick);
    }
}

float clamp_volume(float volume) {
    if (!(volume > 0.0f)) return 0.0f;  // also NaN
    return std::min(volume, 1.0f);
}

Result<> need_application() {
    if (QCoreApplication::instance() == nullptr) return fail("audio output needs a Qt application object");
    return {};
}

Result<QAudioDevice> output_device(const PlaybackControl& control, Clock::time_point until) {
    if (auto app = need_application(); !app) return fail(app.error());
    const auto device = default_output_device(until, control.stopping);
    if (!device) return fail(control.stopping() ? kOutputClosed : kOutputNotResponding);
    if (device->isNull()) return fail(kNoOutputDevice);
    return *device;
}

Result<> play_pcm(const Pcm& pcm, float volume, const PlaybackLimits& limits, const PlaybackControl& control) {
    if (pcm.sample_rate <= 0 || pcm.channels <= 0 || pcm.samples.size() % std::size_t(pcm.channels) != 0) {
        return fail("PCM 格式无效");
    }
    if (pcm.samples.empty()) return {};
    Watch watch(control, limits);
    auto device = output_device(control, Clock::now() + limits.load);
    if (!device) return fail(device.error());
    PcmBuffer buffer(0);
    const auto* bytes = reinterpret_cast<const char*>(pcm.samples.data());
    buffer.fill(std::vector<char>(bytes, bytes + pcm.samples.size() * sizeof(std::int16_t)), pcm.channels);
    return play_stream(*device, buffer, pcm_format(pcm.sample_rate, pcm.channels), volume, limits, control, watch,
                       nullptr);
}

Result<> play_decoded(const SoundSource& source, float volume, const PlaybackLimits& limits,
                      const PlaybackControl& control) {
    Watch watch(control, limits);
    const auto load_deadline = Clock::now() + limits.load;
    auto device = output_device(control, load_deadline);
    if (!device) return fail(device.error());
    auto input = sound_input(source);
    if (!input) return fail(input.error());
    Decoding decoding(std::move(*input), control);
    if (auto loaded = load(decoding, control, watch, load_deadline); !loaded) return loaded;
    const QAudioFormat format = pcm_format(kOutputRate, decoding.buffer().status().channels);
    return play_stream(*device, decoding.buffer(), format, volume, limits, control, watch, &decoding);
}

}  // namespace

Result<> play_sound(const SoundSource& source, float volume, const PlaybackLimits& limits,
                    const PlaybackControl& control) {
    volume = clamp_volume(volume);
    if (const auto* pcm = std::get_if<const Pcm*>(&source)) return play_pcm(**pcm, volume, limits, control);
    return play_decoded(source, volume, limits, control);
}

Result<> probe_sound(const SoundSource& source, const PlaybackLimits& limits, const PlaybackControl& control) {
    if (std::holds_alternative<const Pcm*>(source)) return {};
    Watch watch(control, limits);
    auto input = sound_input(source);
    if (!input) return fail(input.error());
    Decoding decoding(std::move(*input), control);
    return load(decoding, control, watch, Clock::now() + limits.load);
}

}  // namespace tavrik::platform::qt

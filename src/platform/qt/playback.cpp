#include "platform/qt/playback.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "platform/qt/sound_decoder.h"

namespace tavrik::platform::qt {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr const char* kAudioLog = "tavrik::platform::audio";
constexpr milliseconds kTick{10};
// Silence played after the sound, beyond what the output buffers, so that the
// sound has left the output's buffers (and the device's) before the stream stops.
constexpr microseconds kTail{250'000};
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

// The buffer's PCM for a pull-mode sink, then silence until the sink is stopped (so the
// sink never runs dry at the end and its byte count keeps moving). The stream never
// reports its end: on a buffer underflow the PulseAudio sink of Qt 6.4 drains a stream
// whose source is at its end and hands the sink itself to the drain's completion, which
// may then run after the sink is gone. A pull-mode sink that found the stream empty
// stops reading (goes idle) until readyRead: the playback's tick wakes it.
class PcmStream final : public QIODevice {
public:
    explicit PcmStream(PcmBuffer& buffer) : buffer_(buffer) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return false; }
    qint64 bytesAvailable() const override {
        const auto status = buffer_.status();
        if (status.finished && status.buffered == 0) return std::numeric_limits<int>::max();
        return qint64(status.buffered);
    }

protected:
    qint64 readData(char* data, qint64 max) override {
        if (max <= 0) return 0;
        bool at_end = false;
        const std::size_t done = buffer_.read(data, std::size_t(max), at_end);
        if (done == 0 && at_end) {
            std::memset(data, 0, std::size_t(max));
            return max;
        }
        return qint64(done);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    PcmBuffer& buffer_;
};

// One phase of a playback: runs this thread's events until a handler calls finish(),
// the poll gives a result, the stop flag is up or the deadline has passed.
class Phase final {
public:
    explicit Phase(const PlaybackControl& control) : control_(control) {}

    void set_deadline(Clock::time_point deadline) {
        deadline_ = deadline;
        reported_ = deadline;
        control_.set_deadline(deadline);
    }
    // Moves the deadline later as the sound goes on. The owner is told a second ahead,
    // so that it hears from a long sound about once a second.
    void extend_deadline(Clock::time_point deadline) {
        deadline_ = std::max(deadline_, deadline);
        if (deadline_ > reported_) {
            reported_ = deadline_ + std::chrono::seconds(1);
            control_.set_deadline(reported_);
        }
    }
    void finish(Result<> result) {
        if (result_) return;
        result_ = std::move(result);
        loop_.quit();
    }

    // A result given before the run (a handler called while the phase was set up) ends it at once.
    Result<> run(Clock::time_point deadline, const char* timeout_message,
                 const std::function<std::optional<Result<>>()>& poll = {}) {
        set_deadline(deadline);
        QTimer tick;
        tick.setInterval(kTick);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (control_.stopping()) {
                finish(fail(kOutputClosed));
            } else if (auto polled = poll ? poll() : std::nullopt) {
                finish(std::move(*polled));
            } else if (Clock::now() >= deadline_) {
                finish(fail(timeout_message));
            }
        });
        tick.start();
        if (!result_) loop_.exec();
        Result<> result = std::move(*result_);
        result_.reset();
        return result;
    }

private:
    const PlaybackControl& control_;
    QEventLoop loop_;
    Clock::time_point deadline_;
    Clock::time_point reported_;
    std::optional<Result<>> result_;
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
Result<> load(Decoding& decoding, Phase& phase, Clock::time_point deadline) {
    if (auto begun = decoding.start(); !begun) return begun;
    return phase.run(deadline, kLoadTimedOut, [&]() -> std::optional<Result<>> {
        const auto status = decoding.buffer().status();
        if (status.error) return fail(*status.error);
        if (status.finished) return status.pushed_bytes > 0 ? Result<>{} : fail(kNoSoundInFile);
        if (status.channels > 0 &&
            status.pushed_bytes >= time_to_bytes(kStartAhead, pcm_format(kOutputRate, status.channels))) {
            return Result<>{};
        }
        if (auto watched = decoding.watch(status, Clock::now()); !watched) return fail(watched.error());
        return std::nullopt;
    });
}

// Plays the buffer on the default output until the sound and the tail have gone through,
// the output stops or a limit passes. The limit follows the sound: it lies the margin
// beyond the moment when everything decoded so far would have played, counting the
// time the output waited for a late decoder; that waiting may add up to the load limit
// at most.
Result<> play_stream(const QAudioDevice& device, PcmBuffer& buffer, const QAudioFormat& format, float volume,
                     const PlaybackLimits& limits, Phase& phase, const PlaybackControl& control, Decoding* decoding) {
    const auto ahead = [&] { return bytes_to_time(buffer.status().pushed_bytes, format); };
    // Opening the stream may block on the sound server: the limit covers it already.
    phase.set_deadline(Clock::now() + ahead() + limits.margin);
    PcmStream stream(buffer);
    QAudioSink sink(device, format);
    sink.setVolume(volume);
    sink.start(&stream);
    if (sink.error() != QAudio::NoError) {
        sink.stop();
        return fail("无法打开音频输出");
    }
    const auto started = Clock::now();
    auto last_tick = started;
    microseconds starved{0};
    bool sounded = false;
    std::int64_t content_bytes = 0;
    // Once more has been taken than the stream buffers, the sound itself has been played.
    const auto needed_time = [&] { return bytes_to_time(content_bytes + sink.bufferSize(), format) + kTail; };
    auto played = phase.run(started + ahead() + limits.margin, kPlayTimedOut, [&]() -> std::optional<Result<>> {
        const auto now = Clock::now();
        const auto status = buffer.status();
        content_bytes = status.pushed_bytes;
        if (status.error) return fail(*status.error);
        const QAudio::Error error = sink.error();
        if (error == QAudio::OpenError || error == QAudio::FatalError) return fail("音频输出出错");
        if (!sounded && sink.processedUSecs() > 0) {
            sounded = true;
            if (control.sound_started) control.sound_started();
        }
        // An underflow reported by the sound server also leaves the sink idle: wake it
        // while the stream has something to give.
        if (sink.state() == QAudio::IdleState && stream.bytesAvailable() > 0) emit stream.readyRead();
        if (!status.finished) {
            if (status.buffered == 0) {
                starved += duration_cast<microseconds>(now - last_tick);
                if (starved > limits.load) return fail(kLoadTimedOut);
            }
            if (decoding) {
                if (auto watched = decoding->watch(status, now); !watched) return fail(watched.error());
            }
        }
        last_tick = now;
        phase.extend_deadline(started + bytes_to_time(content_bytes, format) + starved + limits.margin);
        if (status.finished && microseconds{sink.processedUSecs()} >= needed_time()) return Result<>{};
        return std::nullopt;
    });
    if (!played && played.error().message() == kPlayTimedOut) {
        // What the output looked like when the limit passed tells a decoder that never
        // finished, a dead stream and a sink that stopped taking sound apart.
        const auto status = buffer.status();
        log::warn(kAudioLog, "playback timed out",
                  {{"state", std::to_string(int(sink.state()))},
                   {"error", std::to_string(int(sink.error()))},
                   {"bytes_free", std::to_string(sink.bytesFree())},
                   {"processed_us", std::to_string(sink.processedUSecs())},
                   {"needed_us", std::to_string(needed_time().count())},
                   {"content_bytes", std::to_string(status.pushed_bytes)},
                   {"buffered_bytes", std::to_string(status.buffered)},
                   {"starved_ms", std::to_string(duration_cast<milliseconds>(starved).count())},
                   {"stream_finished", status.finished ? "yes" : "no"}});
    }
    // Stopped before it is destroyed: the destructor of Qt 6.4's PulseAudio sink closes
    // the stream and then processes events, and a feed call still queued for a sink
    // that is not stopped then asks libpulse about the closed stream, which aborts.
    sink.stop();
    return played;
}

float clamp_volume(float volume) {
    if (!(volume > 0.0f)) return 0.0f;  // also NaN
    return std::min(volume, 1.0f);
}

Result<> need_application() {
    if (QCoreApplication::instance() == nullptr) return fail("audio output needs a Qt application object");
    return {};
}

Result<QAudioDevice> output_device() {
    if (auto app = need_application(); !app) return fail(app.error());
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return fail(kNoOutputDevice);
    return device;
}

Result<> play_pcm(const Pcm& pcm, float volume, const PlaybackLimits& limits, const PlaybackControl& control) {
    if (pcm.sample_rate <= 0 || pcm.channels <= 0 || pcm.samples.size() % std::size_t(pcm.channels) != 0) {
        return fail("PCM 格式无效");
    }
    if (pcm.samples.empty()) return {};
    auto device = output_device();
    if (!device) return fail(device.error());
    PcmBuffer buffer(0);
    const auto* bytes = reinterpret_cast<const char*>(pcm.samples.data());
    buffer.fill(std::vector<char>(bytes, bytes + pcm.samples.size() * sizeof(std::int16_t)), pcm.channels);
    Phase phase(control);
    return play_stream(*device, buffer, pcm_format(pcm.sample_rate, pcm.channels), volume, limits, phase, control,
                       nullptr);
}

Result<> play_decoded(const SoundSource& source, float volume, const PlaybackLimits& limits,
                      const PlaybackControl& control) {
    auto device = output_device();
    if (!device) return fail(device.error());
    Phase phase(control);
    const auto load_deadline = Clock::now() + limits.load;
    phase.set_deadline(load_deadline);
    auto input = sound_input(source);
    if (!input) return fail(input.error());
    Decoding decoding(std::move(*input), control);
    if (auto loaded = load(decoding, phase, load_deadline); !loaded) return loaded;
    const QAudioFormat format = pcm_format(kOutputRate, decoding.buffer().status().channels);
    return play_stream(*device, decoding.buffer(), format, volume, limits, phase, control, &decoding);
}

}  // namespace

Result<> play_sound(const SoundSource& source, float volume, const PlaybackLimits& limits,
                    const PlaybackControl& control) {
    volume = clamp_volume(volume);
    if (const auto* pcm = std::get_if<const Pcm*>(&source)) return play_pcm(**pcm, volume, limits, control);
    return play_decoded(source, volume, limits, control);
}

Result<> probe_sound(const SoundSource& source, const PlaybackLimits& limits, const PlaybackControl& control) {
    if (auto app = need_application(); !app) return app;
    if (std::holds_alternative<const Pcm*>(source)) return {};
    Phase phase(control);
    const auto deadline = Clock::now() + limits.load;
    phase.set_deadline(deadline);
    auto input = sound_input(source);
    if (!input) return fail(input.error());
    Decoding decoding(std::move(*input), control);
    return load(decoding, phase, deadline);
}

}  // namespace tavrik::platform::qt

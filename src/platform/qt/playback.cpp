#include "platform/qt/playback.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QIODevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "core/log.h"

namespace tavrik::platform::qt {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr milliseconds kTick{10};
// Silence played after the sound, beyond what the output buffers, so that the
// sound has left the output's buffers (and the device's) before the stream stops.
constexpr microseconds kTail{250'000};
constexpr int kDecodedRate = 44100;
constexpr int kDecodedChannels = 2;
// Qt 6.4's FFmpeg decoder now and then starts and never gives anything: its demuxer and
// stream decoder threads wait for work and the renderer thread polls for frames that never
// come, while this thread's events run on. Nothing on our side wakes it, so a decoder that
// has given nothing for a while is dropped and a new one started (each one waits twice as
// long as the one before), all within the load limit.
constexpr milliseconds kFirstDecoderWait{1000};
constexpr const char* kDecoderStalled = "decoder stalled";

// PCM for a pull-mode sink: the sound as it arrives, then silence until the sink is
// stopped (so the sink never runs dry at the end and its byte count keeps moving).
// The stream never reports its end: on a buffer underflow the PulseAudio sink of
// Qt 6.4 drains a stream whose source is at its end and hands the sink itself to the
// drain's completion, which may then run after the sink is gone.
class PcmStream final : public QIODevice {
public:
    PcmStream() { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    // Both announce new data: a pull-mode sink that found the stream empty stops
    // reading (goes idle) and resumes only on readyRead, so without it a sound that
    // decodes slower than it plays would stall until its limit.
    void append(QByteArray bytes) {
        content_bytes_ += bytes.size();
        if (bytes.isEmpty()) return;
        chunks_.push_back(std::move(bytes));
        emit readyRead();
    }
    void finish() {
        finished_ = true;
        emit readyRead();
    }
    bool finished() const { return finished_; }
    qint64 content_bytes() const { return content_bytes_; }
    bool isSequential() const override { return true; }
    bool atEnd() const override { return false; }
    qint64 bytesAvailable() const override {
        if (finished_) return std::numeric_limits<int>::max();
        qint64 available = -offset_;
        for (const QByteArray& chunk : chunks_) available += chunk.size();
        return available;
    }

protected:
    qint64 readData(char* data, qint64 max) override {
        qint64 done = 0;
        while (done < max && !chunks_.empty()) {
            const QByteArray& chunk = chunks_.front();
            const qint64 n = std::min<qint64>(max - done, chunk.size() - offset_);
            std::memcpy(data + done, chunk.constData() + offset_, std::size_t(n));
            done += n;
            offset_ += n;
            if (offset_ == chunk.size()) {
                chunks_.pop_front();
                offset_ = 0;
            }
        }
        if (done == 0 && finished_ && max > 0) {
            std::memset(data, 0, std::size_t(max));
            return max;
        }
        return done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::deque<QByteArray> chunks_;
    qint64 offset_ = 0;
    qint64 content_bytes_ = 0;
    bool finished_ = false;
};

microseconds bytes_to_time(qint64 bytes, const QAudioFormat& format) {
    const qint64 per_second = qint64(format.sampleRate()) * format.bytesPerFrame();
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

// One phase of a playback: runs this thread's events until a handler calls finish(),
// the poll gives a result, the stop flag is up or the deadline has passed.
class Phase final {
public:
    explicit Phase(const PlaybackControl& control) : control_(control) {}

    void set_deadline(Clock::time_point deadline) {
        deadline_ = deadline;
        control_.set_deadline(deadline);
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
    std::optional<Result<>> result_;
};

std::string text_or(const QString& text, const char* fallback) {
    return text.isEmpty() ? std::string(fallback) : text.toStdString();
}

// An opened sound file or resource: the URL, or the device a resource is read from.
struct OpenedSource {
    QUrl url;
    std::unique_ptr<QFile> resource;
};

Result<OpenedSource> open_source(const SoundSource& source) {
    if (const auto* file = std::get_if<SoundFile>(&source)) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file->path, ec)) {
            return fail(Error("无法打开声音文件").caused_by(file->path.string()));
        }
        return OpenedSource{QUrl::fromLocalFile(QString::fromStdString(file->path.string())), nullptr};
    }
    const auto& name = std::get<SoundResource>(source).name;
    auto resource = std::make_unique<QFile>(QString::fromStdString(name));
    if (!resource->open(QIODevice::ReadOnly)) return fail(Error("找不到声音资源").caused_by(name));
    return OpenedSource{QUrl(QStringLiteral("qrc") + QString::fromStdString(name)), std::move(resource)};
}

// Loads the sound with the media player (which reports unreadable or soundless
// files at once); gives its length in milliseconds (0 when unknown).
Result<qint64> load_sound(OpenedSource& opened, Phase& phase, Clock::time_point deadline) {
    QMediaPlayer player;
    QObject::connect(&player, &QMediaPlayer::errorOccurred, [&](QMediaPlayer::Error, const QString& text) {
        phase.finish(fail(text_or(text, "无法打开声音文件")));
    });
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, [&](QMediaPlayer::MediaStatus status) {
        if (player.error() != QMediaPlayer::NoError) {
            phase.finish(fail(text_or(player.errorString(), "无法打开声音文件")));
        } else if (status == QMediaPlayer::LoadedMedia) {
            phase.finish({});
        } else if (status == QMediaPlayer::InvalidMedia) {
            phase.finish(fail(text_or(player.errorString(), "无法识别声音格式")));
        }
    });
    if (opened.resource) {
        opened.resource->seek(0);
        player.setSourceDevice(opened.resource.get(), opened.url);
    } else {
        player.setSource(opened.url);
    }
    if (auto loaded = phase.run(deadline, kLoadTimedOut); !loaded) return fail(loaded.error());
    if (!player.hasAudio()) return fail("文件中没有声音");
    return std::max<qint64>(player.duration(), 0);
}

// Plays `stream` on the default output until the sound and the tail have gone
// through, the limit (counted from the start of the stream) passes or the output
// stops. `started` receives the moment the stream started.
Result<> play_stream(const QAudioDevice& device, PcmStream& stream, const QAudioFormat& format, float volume,
                     milliseconds limit, Phase& phase, Clock::time_point& started) {
    // Opening the stream may block on the sound server: the limit covers it already.
    phase.set_deadline(Clock::now() + limit);
    QAudioSink sink(device, format);
    sink.setVolume(volume);
    sink.start(&stream);
    if (sink.error() != QAudio::NoError) {
        sink.stop();
        return fail("无法打开音频输出");
    }
    started = Clock::now();
    // Once more has been written than the stream buffers, the sound itself has been played.
    const auto needed_time = [&] { return bytes_to_time(stream.content_bytes() + sink.bufferSize(), format) + kTail; };
    auto played = phase.run(started + limit, kPlayTimedOut, [&]() -> std::optional<Result<>> {
        const QAudio::Error error = sink.error();
        if (error == QAudio::OpenError || error == QAudio::FatalError) return fail("音频输出出错");
        // An underflow reported by the sound server also leaves the sink idle: wake it
        // while the stream has something to give.
        if (sink.state() == QAudio::IdleState && stream.bytesAvailable() > 0) emit stream.readyRead();
        if (!stream.finished()) return std::nullopt;
        if (microseconds{sink.processedUSecs()} >= needed_time()) return Result<>{};
        return std::nullopt;
    });
    if (!played && played.error().message() == kPlayTimedOut) {
        // What the output looked like when the limit passed tells a decoder that never
        // finished, a dead stream and a sink that stopped taking sound apart.
        log::warn("tavrik::platform::audio", "playback timed out",
                  {{"state", std::to_string(int(sink.state()))},
                   {"error", std::to_string(int(sink.error()))},
                   {"bytes_free", std::to_string(sink.bytesFree())},
                   {"processed_us", std::to_string(sink.processedUSecs())},
                   {"needed_us", std::to_string(needed_time().count())},
                   {"content_bytes", std::to_string(stream.content_bytes())},
                   {"stream_finished", stream.finished() ? "yes" : "no"}});
    }
    // Stopped before it is destroyed: the destructor of Qt 6.4's PulseAudio sink closes
    // the stream and then processes events, and a feed call still queued for a sink
    // that is not stopped then asks libpulse about the closed stream, which aborts.
    sink.stop();
    return played;
}

bool same_format(const QAudioFormat& a, const QAudioFormat& b) {
    return a.sampleRate() == b.sampleRate() && a.channelCount() == b.channelCount() &&
           a.sampleFormat() == b.sampleFormat();
}

float clamp_volume(float volume) {
    if (!(volume > 0.0f)) return 0.0f;  // also NaN
    return std::min(volume, 1.0f);
}

Result<QAudioDevice> output_device() {
    if (QCoreApplication::instance() == nullptr) return fail("audio output needs a Qt application object");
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

    PcmStream stream;
    stream.append(QByteArray(reinterpret_cast<const char*>(pcm.samples.data()),
                             qsizetype(pcm.samples.size() * sizeof(std::int16_t))));
    stream.finish();
    const QAudioFormat format = pcm_format(pcm.sample_rate, pcm.channels);
    const auto length = duration_cast<milliseconds>(bytes_to_time(stream.content_bytes(), format));
    Phase phase(control);
    Clock::time_point started;
    return play_stream(*device, stream, format, volume, length + limits.margin, phase, started);
}

Result<> play_decoded(const SoundSource& source, float volume, const PlaybackLimits& limits,
                      const PlaybackControl& control) {
    auto device = output_device();
    if (!device) return fail(device.error());
    Phase phase(control);
    const auto load_deadline = Clock::now() + limits.load;
    phase.set_deadline(load_deadline);
    auto opened = open_source(source);
    if (!opened) return fail(opened.error());
    auto length_ms = load_sound(*opened, phase, load_deadline);
    if (!length_ms) return fail(length_ms.error());

    // The sound is decoded whole before it plays. Qt's decoder now and then stops giving
    // buffers, before the first or part way through, and never resumes: a decoder that has
    // given nothing new for a while is dropped and the sound decoded again by a new one
    // (each waited for twice as long as the one before), all within the load limit.
    const QAudioFormat format = pcm_format(kDecodedRate, kDecodedChannels);
    std::unique_ptr<PcmStream> stream;
    Clock::time_point progress;
    // Each decoder reads its own copy of a resource: one left behind by a stalled
    // decoder (or the player) never shares a read position with the next.
    std::optional<OpenedSource> decoder_source;
    std::unique_ptr<QAudioDecoder> decoder;
    const auto start_decoder = [&](int attempt) -> Result<> {
        decoder.reset();
        stream = std::make_unique<PcmStream>();
        progress = Clock::now();
        auto reopened = open_source(source);
        if (!reopened) return fail(reopened.error());
        decoder_source = std::move(*reopened);
        decoder = std::make_unique<QAudioDecoder>();
        QAudioDecoder* const current = decoder.get();
        current->setAudioFormat(format);
        const std::optional<int> stall_after = control.stall_decoder ? control.stall_decoder(attempt) : std::nullopt;
        if (stall_after != 0) {
            QObject::connect(current, &QAudioDecoder::bufferReady, [&, current, stall_after, given = 0]() mutable {
                if (stall_after && given++ >= *stall_after) {
                    QObject::disconnect(current, nullptr, nullptr, nullptr);
                    return;
                }
                const QAudioBuffer buffer = current->read();
                if (!buffer.isValid()) return;
                if (!same_format(buffer.format(), format)) {
                    phase.finish(fail("无法识别声音格式"));
                    return;
                }
                stream->append(QByteArray(buffer.constData<char>(), buffer.byteCount()));
                progress = Clock::now();
            });
            QObject::connect(current, &QAudioDecoder::finished, [&] {
                stream->finish();
                phase.finish({});
            });
            QObject::connect(current, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error),
                             [&, current](QAudioDecoder::Error) {
                                 phase.finish(fail(text_or(current->errorString(), "无法解码声音")));
                             });
        }
        if (decoder_source->resource) {
            current->setSourceDevice(decoder_source->resource.get());
        } else {
            current->setSource(decoder_source->url);
        }
        current->start();
        return {};
    };
    milliseconds wait = kFirstDecoderWait;
    for (int attempt = 0;; ++attempt) {
        if (auto begun = start_decoder(attempt); !begun) return begun;
        auto decoded = phase.run(load_deadline, kLoadTimedOut, [&]() -> std::optional<Result<>> {
            const auto now = Clock::now();
            if (now - progress >= wait && now < load_deadline) return fail(kDecoderStalled);
            return std::nullopt;
        });
        if (decoded) break;
        if (decoded.error().message() != kDecoderStalled) return decoded;
        log::warn("tavrik::platform::audio", "decoder gave nothing new, starting a new one",
                  {{"attempt", std::to_string(attempt + 1)},
                   {"waited_ms", std::to_string(wait.count())},
                   {"decoded_bytes", std::to_string(stream->content_bytes())}});
        wait *= 2;
    }
    // Stopping may announce the end once more: nothing of this decoder reaches the playback.
    QObject::disconnect(decoder.get(), nullptr, nullptr, nullptr);
    decoder->stop();
    if (stream->content_bytes() == 0) return fail("文件中没有声音");

    const auto known = duration_cast<milliseconds>(bytes_to_time(stream->content_bytes(), format));
    const auto limit = known.count() > 0 ? known + limits.margin : limits.unknown_length_limit;
    Clock::time_point started;
    return play_stream(*device, *stream, format, volume, limit, phase, started);
}

}  // namespace

Result<> play_sound(const SoundSource& source, float volume, const PlaybackLimits& limits,
                    const PlaybackControl& control) {
    volume = clamp_volume(volume);
    if (const auto* pcm = std::get_if<const Pcm*>(&source)) return play_pcm(**pcm, volume, limits, control);
    return play_decoded(source, volume, limits, control);
}

Result<> probe_sound(const SoundSource& source, const PlaybackLimits& limits, const PlaybackControl& control) {
    if (QCoreApplication::instance() == nullptr) return fail("audio output needs a Qt application object");
    if (std::holds_alternative<const Pcm*>(source)) return {};
    Phase phase(control);
    const auto deadline = Clock::now() + limits.load;
    phase.set_deadline(deadline);
    auto opened = open_source(source);
    if (!opened) return fail(opened.error());
    auto length = load_sound(*opened, phase, deadline);
    if (!length) return fail(length.error());
    return {};
}

}  // namespace tavrik::platform::qt

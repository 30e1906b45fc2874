#include "platform/qt/sink_stream.h"

#include <QIODevice>

#include "platform/qt/output_host.h"

namespace tavrik::platform::qt {

namespace {

// Qt's sink pulls a period (20 ms) at a time and queues the next pull while the stream
// has room: one look lets it pull at most this many times (more than a buffer's worth).
constexpr int kMostPullsPerLook = 512;

bool broken(const QAudioSink& sink) {
    const QAudio::Error error = sink.error();
    return error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError ||
           sink.state() == QAudio::StoppedState;
}

}  // namespace

// The sound as the sink pulls it. Qt asks whether it is at its end from its own thread
// (on an underrun), hence the constant answer.
class SinkStream::Source final : public QIODevice {
public:
    explicit Source(Pull pull) : pull_(std::move(pull)) { QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return false; }
    // Qt shortens the stream's prebuffering to the source's size when that is smaller: a
    // sequential source of unknown size.
    qint64 bytesAvailable() const override { return 0; }

    long pulls() const { return pulls_; }
    bool starved() const { return starved_; }

protected:
    qint64 readData(char* data, qint64 max) override {
        ++pulls_;
        const std::int64_t n = pull_(data, max);
        starved_ = n == 0;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const Pull pull_;
    long pulls_ = 0;
    bool starved_ = false;
};

Result<std::unique_ptr<SinkStream>> SinkStream::open(const QAudioDevice& device, const QAudioFormat& format,
                                                     float volume, std::chrono::milliseconds buffer, Pull pull,
                                                     bool* not_connected) {
    const qint64 wanted = format.bytesForDuration(qint64(buffer.count()) * 1000);
    auto opened = open_asking(device, format, volume, wanted, pull, not_connected);
    // Qt asks the server to adjust the latency to the buffer: PulseAudio then counts the
    // sink's latency in and grants the stream half of it, pipewire-pulse most of it. A
    // stream granted much less is opened again (before it took anything) asking for as
    // much more, at most twice the buffer.
    if (opened && (*opened)->buffer_bytes_ > 0 && (*opened)->buffer_bytes_ * 4 < wanted * 3) {
        const qint64 more = std::min(wanted * 2, wanted * wanted / (*opened)->buffer_bytes_);
        opened->reset();
        opened = open_asking(device, format, volume, more, std::move(pull), not_connected);
    }
    return opened;
}

Result<std::unique_ptr<SinkStream>> SinkStream::open_asking(const QAudioDevice& device, const QAudioFormat& format,
                                                            float volume, qint64 buffer_bytes, Pull pull,
                                                            bool* not_connected) {
    std::unique_ptr<SinkStream> stream(new SinkStream());
    SoundSystemLock lock;
    stream->source_ = std::make_unique<Source>(std::move(pull));
    stream->sink_ = std::make_unique<QAudioSink>(device, format);
    stream->sink_->setBufferSize(qsizetype(buffer_bytes / format.bytesPerFrame() * format.bytesPerFrame()));
    stream->sink_->setVolume(volume);
    // Qt's sink goes idle when the stream ran dry (it tells so from the connection's thread:
    // the call is queued here) or when the source had nothing.
    SinkStream* counted = stream.get();
    QObject::connect(stream->sink_.get(), &QAudioSink::stateChanged, stream->sink_.get(), [counted](QAudio::State state) {
        if (state == QAudio::IdleState) ++counted->underruns_;
    });
    stream->sink_->start(stream->source_.get());
    if (broken(*stream->sink_)) {
        if (not_connected != nullptr) *not_connected = stream->sink_->error() == QAudio::FatalError;
        return fail("无法打开音频输出");
    }
    stream->buffer_bytes_ = stream->sink_->bufferSize();
    // Nothing is taken before the sink's first period has passed on this thread's events.
    stream->empty_room_ = stream->sink_->bytesFree();
    return stream;
}

SinkStream::~SinkStream() {
    SoundSystemLock lock;
    // Qt's stop disconnects the stream at once: what it holds is dropped, not played out.
    if (sink_) sink_->stop();
    sink_.reset();
}

SinkStream::Look SinkStream::look() {
    SoundSystemLock lock;
    // A sink that found its source empty waits for the source to say it has sound again.
    if (source_->starved()) emit source_->readyRead();
    // A connection the server dropped closes its streams through a queued call too.
    for (int i = 0; i < kMostPullsPerLook; ++i) {
        const long before = source_->pulls();
        events_.processEvents(QEventLoop::AllEvents);
        if (source_->pulls() == before || source_->starved()) break;
    }
    Look look;
    look.failed = broken(*sink_);
    if (!look.failed) {
        // -1 from a stream the server has dropped.
        look.free = sink_->bytesFree();
        look.failed = look.free < 0;
    }
    look.played_us = sink_->processedUSecs();
    return look;
}

void SinkStream::restart() {
    SoundSystemLock lock;
    sink_->suspend();
    sink_->resume();
}

}  // namespace tavrik::platform::qt

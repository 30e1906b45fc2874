#include "platform/qt/sink_stream.h"

#include "platform/qt/output_host.h"

namespace tavrik::platform::qt {

namespace {

bool broken(const QAudioSink& sink) {
    const QAudio::Error error = sink.error();
    return error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError ||
           sink.state() == QAudio::StoppedState;
}

}  // namespace

Result<std::unique_ptr<SinkStream>> SinkStream::open(const QAudioDevice& device, const QAudioFormat& format,
                                                     float volume, std::chrono::milliseconds buffer) {
    std::unique_ptr<SinkStream> stream(new SinkStream());
    SoundSystemLock lock;
    stream->sink_ = std::make_unique<QAudioSink>(device, format);
    stream->sink_->setBufferSize(qsizetype(format.bytesForDuration(qint64(buffer.count()) * 1000)));
    stream->sink_->setVolume(volume);
    stream->io_ = stream->sink_->start();
    if (stream->io_ == nullptr || broken(*stream->sink_)) return fail("无法打开音频输出");
    stream->buffer_bytes_ = stream->sink_->bufferSize();
    return stream;
}

SinkStream::~SinkStream() {
    SoundSystemLock lock;
    if (sink_) sink_->stop();
    sink_.reset();
}

SinkStream::Look SinkStream::look() {
    SoundSystemLock lock;
    // A connection the server dropped closes its streams through a queued call.
    events_.processEvents(QEventLoop::AllEvents);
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

bool SinkStream::write(const char* data, std::int64_t size) {
    SoundSystemLock lock;
    return io_->write(data, size) == size;
}

}  // namespace tavrik::platform::qt

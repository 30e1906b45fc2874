#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QEventLoop>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/error.h"

// One stream on the sound server, for one playback: a Qt Multimedia sink in push mode,
// written by the thread that opened it, which looks at it and writes to it a few times a
// second in large blocks (no event loop to fall behind on a busy machine). Every call
// holds the SoundSystemLock. Made, used and destroyed on one thread.
namespace tavrik::platform::qt {

class SinkStream final {
public:
    // Opens a stream on `device` whose buffer holds `buffer` of sound; the samples are
    // scaled by `volume` (0..1) as they are written.
    static Result<std::unique_ptr<SinkStream>> open(const QAudioDevice& device, const QAudioFormat& format,
                                                    float volume, std::chrono::milliseconds buffer);
    // Stops the stream and releases it.
    ~SinkStream();
    SinkStream(const SinkStream&) = delete;
    SinkStream& operator=(const SinkStream&) = delete;

    struct Look {
        bool failed = false;         // the stream broke (the server went away or refused it)
        std::int64_t free = 0;       // bytes the stream takes now
        std::int64_t played_us = 0;  // how much of what was written the device has played
    };
    // Handles what Qt queued for the sink on this thread, then looks at it.
    Look look();
    // Writes `size` bytes, at most what the last look found free; false when the stream
    // took less.
    bool write(const char* data, std::int64_t size);
    // The stream's buffer as the server granted it, in bytes.
    std::int64_t buffer_bytes() const { return buffer_bytes_; }

private:
    SinkStream() = default;

    QEventLoop events_;  // made first: it gives this thread the event dispatcher the sink's timer needs
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* io_ = nullptr;
    std::int64_t buffer_bytes_ = 0;
};

}  // namespace tavrik::platform::qt

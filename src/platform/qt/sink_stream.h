#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QEventLoop>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/error.h"

// One stream on the sound server, for one playback: a Qt Multimedia sink that pulls its
// sound from the playback (pull mode), on the thread that opened it, whenever that thread
// looks at it (a few times a second), as much as the stream has room for. Its source is
// never at its end: Qt 6.4 drains a stream whose source is at its end each time it runs
// dry, and pipewire-pulse does not always start a drained stream again. So an underrun
// only pauses the sound, and the owner stops the stream when the sound is over (which
// drops what the stream still holds: no drain). Every call holds the SoundSystemLock.
// Made, used and destroyed on one thread.
namespace tavrik::platform::qt {

class SinkStream final {
public:
    // Gives up to `max` bytes of sound (whole frames), 0 when it has none yet.
    using Pull = std::function<std::int64_t(char* data, std::int64_t max)>;

    // Opens a stream on `device` whose buffer holds about `buffer` of sound; the samples are
    // scaled by `volume` (0..1) as they are taken. `not_connected` tells, on failure,
    // whether Qt had no connection to the server for streams (it may have one soon).
    static Result<std::unique_ptr<SinkStream>> open(const QAudioDevice& device, const QAudioFormat& format,
                                                    float volume, std::chrono::milliseconds buffer, Pull pull,
                                                    bool* not_connected = nullptr);
    // Stops the stream, dropping what it holds, and releases it.
    ~SinkStream();
    SinkStream(const SinkStream&) = delete;
    SinkStream& operator=(const SinkStream&) = delete;

    struct Look {
        bool failed = false;         // the stream broke (the server went away or refused it)
        std::int64_t free = 0;       // bytes the stream has room for now
        std::int64_t played_us = 0;  // how much of what it took the device has played
    };
    // Handles what Qt queued for the sink on this thread, which pulls sound while the
    // stream has room for it, then looks at the stream.
    Look look();
    // Starts the stream again when the server has stopped taking its sound: corks it,
    // uncorks it and triggers it (waits for the server's answers).
    void restart();
    // The stream's buffer as the server granted it, in bytes.
    std::int64_t buffer_bytes() const { return buffer_bytes_; }
    // The room the stream had before it took anything.
    std::int64_t empty_room() const { return empty_room_; }
    // How many times it went idle: it ran dry, or its source had nothing.
    int underruns() const { return underruns_; }

private:
    class Source;
    SinkStream() = default;
    static Result<std::unique_ptr<SinkStream>> open_asking(const QAudioDevice& device, const QAudioFormat& format,
                                                           float volume, qint64 buffer_bytes, Pull pull,
                                                           bool* not_connected);

    QEventLoop events_;  // made first: it gives this thread the event dispatcher the sink's timer needs
    std::unique_ptr<Source> source_;  // destroyed after the sink, which reads it
    std::unique_ptr<QAudioSink> sink_;
    std::int64_t buffer_bytes_ = 0;
    std::int64_t empty_room_ = 0;
    int underruns_ = 0;
};

}  // namespace tavrik::platform::qt

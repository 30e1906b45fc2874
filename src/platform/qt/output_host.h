#pragma once

#include <QAudioDevice>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/qt/pcm_buffer.h"

// The thread that holds Qt Multimedia's connections to the sound server, for the whole
// process. Qt 6.4 connects to PulseAudio from the thread that first lists the devices or
// opens a stream, and it is that thread's event loop that releases a connection the server
// dropped and makes a new one three seconds later. A connection that finds no server when
// it is made is given up for good (no later attempt): so the host asks Qt for nothing, and
// lets Qt's retry run, only while the server's socket accepts a connection. It learns that
// from a watch of its own (see server_watch.h): while the server is up and nothing plays,
// the thread sleeps until a playback asks for the device or the server goes away.
namespace tavrik::platform::qt {

// Held around every call into a QAudioSink (making, starting, writing, asking, stopping
// and destroying it). The host holds it while it handles the connections' events: Qt
// frees a dropped connection there, and a stream touched at the same moment from another
// thread would use what is being freed.
class SoundSystemLock final {
public:
    SoundSystemLock();

private:
    std::unique_lock<std::mutex> lock_;
};

// The default output device as the sound server last told it, asked on the host, which
// starts with the first call; needs a QCoreApplication. A null device when the server is
// not there (its socket accepts no connection: Qt is not asked) or has no output. nullopt
// when the host did not answer before `until` (it hangs in the sound system) or `stopping`
// said so first. When Qt's connection for streams is not (yet) made again after the server
// came back, the host keeps Qt's events going until it is: a stream opened meanwhile fails
// and may be tried again.
std::optional<QAudioDevice> default_output_device(Clock::time_point until, const std::function<bool()>& stopping);

// Gives the calling thread a name that shows in the system's tools (at most 15 bytes).
void name_this_thread(const char* name);

}  // namespace tavrik::platform::qt

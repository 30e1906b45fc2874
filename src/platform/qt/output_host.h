#pragma once

#include <QAudioDevice>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/qt/pcm_buffer.h"

// The thread that holds Qt Multimedia's connections to the sound server, for the whole
// process. Qt 6.4 connects to PulseAudio from the thread that first lists the devices or
// opens a stream, and it is that thread's event loop that releases a connection the server
// dropped and makes a new one three seconds later: a thread that runs no event loop (or
// has ended) leaves the output without a connection until the process ends. The host runs
// its event loop for as long as the process lives and is the one thread that asks Qt for
// devices, so its connections are the ones every stream uses, and the output comes back
// after the sound server restarts.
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

// The default output device as the sound server last told it (null when there is none),
// asked on the host, which starts with the first call; needs a QCoreApplication. nullopt
// when the host did not answer before `until` (it hangs in the sound system) or `stopping`
// said so first.
std::optional<QAudioDevice> default_output_device(Clock::time_point until, const std::function<bool()>& stopping);

}  // namespace tavrik::platform::qt

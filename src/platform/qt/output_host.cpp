#include "platform/qt/output_host.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QEventLoop>
#include <QMediaDevices>
#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

namespace tavrik::platform::qt {

namespace {

using namespace std::chrono_literals;

// How often the host looks at the connections' events when nobody asks it anything: a
// reconnection is due three seconds after a failure, and may be this much later.
constexpr std::chrono::milliseconds kHostTick{100};
// How often a caller waiting for the host looks at its stop flag.
constexpr std::chrono::milliseconds kCallerTick{20};

struct DeviceQuery {
    bool answered = false;
    QAudioDevice device;
};

class Host final {
public:
    static Host& instance() {
        static auto* host = new Host;  // never destroyed: its thread runs until the process ends
        return *host;
    }

    std::mutex& sound_system() { return sound_system_; }

    std::optional<QAudioDevice> default_device(Clock::time_point until, const std::function<bool()>& stopping) {
        auto query = std::make_shared<DeviceQuery>();
        std::unique_lock lock(mutex_);
        queries_.push_back(query);
        changed_.notify_all();
        while (!query->answered) {
            if (stopping() || Clock::now() >= until) return std::nullopt;
            changed_.wait_for(lock, kCallerTick);
        }
        return query->device;
    }

private:
    Host() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        QEventLoop events;  // gives this thread Qt's event dispatcher
        for (;;) {
            std::shared_ptr<DeviceQuery> query;
            {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, kHostTick, [&] { return !queries_.empty(); });
                if (!queries_.empty()) {
                    query = queries_.front();
                    queries_.pop_front();
                }
            }
            std::lock_guard sound(sound_system_);
            if (query) answer(*query);
            events.processEvents(QEventLoop::AllEvents);
        }
    }

    void answer(DeviceQuery& query) {
        // The first call makes Qt's connection for the device list on this thread.
        QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (!device.isNull() && !streams_connected_) {
            // Streams share a second connection, made by the first stream that starts. A sink
            // without a format makes it here and fails before it asks the server for a stream.
            QAudioSink sink(device, QAudioFormat());
            sink.start();
            sink.stop();
            streams_connected_ = true;
        }
        std::lock_guard lock(mutex_);
        query.device = device;
        query.answered = true;
        changed_.notify_all();
    }

    std::mutex sound_system_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<DeviceQuery>> queries_;
    bool streams_connected_ = false;  // on the host thread only
};

}  // namespace

SoundSystemLock::SoundSystemLock() : lock_(Host::instance().sound_system()) {}

std::optional<QAudioDevice> default_output_device(Clock::time_point until, const std::function<bool()>& stopping) {
    return Host::instance().default_device(until, stopping);
}

}  // namespace tavrik::platform::qt

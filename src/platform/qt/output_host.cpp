#include "platform/qt/output_host.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QAudioFormat>
#include <QAudioSink>
#include <QEventLoop>
#include <QMediaDevices>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

#include "core/log.h"
#include "platform/qt/server_watch.h"

namespace tavrik::platform::qt {

namespace {

using namespace std::chrono_literals;

constexpr const char* kHostLog = "tavrik::platform::audio";
// How often a caller waiting for the host looks at its stop flag.
constexpr std::chrono::milliseconds kCallerTick{20};
// After the server came back, or while Qt's connection for streams is missing, the host
// lets Qt's events run this often, for at most this long: Qt makes a new connection three
// seconds after it lost one.
constexpr std::chrono::milliseconds kSettleTick{250};
constexpr std::chrono::milliseconds kSettle{10000};
// When the server goes away, Qt learns it on a thread of its own and queues the release of
// its connections (and a retry three seconds later) on the host: the host lets that run at
// these times after the loss, well before any retry could be due, then no more until the
// server is back.
constexpr std::chrono::milliseconds kAfterLoss[] = {0ms, 200ms, 1000ms};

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
        wake();
        while (!query->answered) {
            if (stopping() || Clock::now() >= until) return std::nullopt;
            changed_.wait_for(lock, kCallerTick);
        }
        return query->device;
    }

private:
    Host() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        std::thread([this] { run(); }).detach();
    }

    void wake() {
        const std::uint64_t one = 1;
        if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
            // full (it cannot be) or closed: the host wakes at its next look anyway
        }
    }

    // Sleeps until a query, a change of the server, or `until`.
    void sleep(const ServerWatch& server, Clock::time_point until) {
        pollfd fds[2] = {{wake_, POLLIN, 0}, {server.descriptor(), POLLIN, 0}};
        int timeout = -1;
        if (until != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            timeout = int(std::clamp<std::int64_t>(left.count(), 0, 60'000));
        }
        {
            std::lock_guard lock(mutex_);
            if (!queries_.empty()) timeout = 0;
        }
        ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
        std::uint64_t count = 0;
        if (wake_ >= 0 && ::read(wake_, &count, sizeof count) < 0) {
            // nothing to read: woken by the server's descriptor or the time
        }
        server_readable_ = fds[1].fd >= 0 && fds[1].revents != 0;
    }

    void run() {
        name_this_thread("tavrik-audio");
        QEventLoop events;  // gives this thread Qt's event dispatcher
        ServerWatch server(pulse_server_socket());
        bool was_up = server.check(Clock::now());
        Clock::time_point lost_at{};
        Clock::time_point settle_until{};
        Clock::time_point last_events{};
        std::size_t loss_step = std::size(kAfterLoss);
        for (;;) {
            // When to wake without being asked: to try the socket again, for Qt's events
            // after a loss, or while Qt makes its connection again.
            Clock::time_point until = Clock::time_point::max();
            if (!server.up()) until = server.next_try();
            if (!was_up && loss_step < std::size(kAfterLoss)) until = std::min(until, lost_at + kAfterLoss[loss_step]);
            if (was_up && last_events < settle_until) until = std::min(until, last_events + kSettleTick);
            sleep(server, until);

            auto now = Clock::now();
            std::deque<std::shared_ptr<DeviceQuery>> queries;
            {
                std::lock_guard lock(mutex_);
                queries.swap(queries_);
            }
            // A playback that asks while the server is away tries its socket at once: the
            // server may have come since the last try (the tries grow seconds apart, and the
            // folder's watch misses a socket made while the watch moves to its folder).
            const bool changed = server_readable_ && server.changed();
            if (changed || (!server.up() && (!queries.empty() || now >= server.next_try()))) server.check(now);
            const bool up = server.up();
            if (up != was_up) {
                log::info(kHostLog, up ? "sound server is there" : "sound server went away");
                if (up) {
                    if (qt_asked_) settle_until = now + kSettle;
                } else {
                    lost_at = now;
                    loss_step = 0;
                }
                was_up = up;
            }
            std::lock_guard sound(sound_system_);
            now = Clock::now();
            if (up) {
                // Nothing of Qt's is due while the server is there and nothing plays: the
                // host only gets here when asked, while settling, or when the server changed.
                events.processEvents(QEventLoop::AllEvents);
                last_events = now;
                if (now < settle_until && stream_connection_ready()) settle_until = now;
            } else if (loss_step < std::size(kAfterLoss) && now >= lost_at + kAfterLoss[loss_step]) {
                while (loss_step < std::size(kAfterLoss) && now >= lost_at + kAfterLoss[loss_step]) ++loss_step;
                events.processEvents(QEventLoop::AllEvents);
            }
            for (const auto& query : queries) {
                QAudioDevice device;
                if (up) {
                    device = ask_qt();
                    if (!device.isNull() && !stream_connection_ready()) {
                        settle_until = std::max(settle_until, now + kSettle);
                    }
                }
                std::lock_guard lock(mutex_);
                query->device = device;
                query->answered = true;
            }
            if (!queries.empty()) {
                std::lock_guard lock(mutex_);
                changed_.notify_all();
            }
        }
    }

    // The default output. The first call makes Qt's connection for the device list on this
    // thread; the first device found is kept to test the connection for streams.
    QAudioDevice ask_qt() {
        qt_asked_ = true;
        QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (!device.isNull()) probe_device_ = device;
        return device;
    }

    // Whether Qt's connection for streams is made. Streams share a second connection,
    // made by the first stream that starts: a sink without a format makes it here (on this
    // thread, so that its retries run here too) and stops before it asks the server for a
    // stream, with an error that tells whether the connection is there.
    bool stream_connection_ready() {
        if (probe_device_.isNull()) return true;  // nothing to test with (and nothing to play on)
        QAudioSink sink(probe_device_, QAudioFormat());
        sink.start();
        const bool ready = sink.error() != QAudio::FatalError;
        sink.stop();
        return ready;
    }

    std::mutex sound_system_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<DeviceQuery>> queries_;
    const int wake_;
    // On the host thread only:
    bool server_readable_ = false;
    bool qt_asked_ = false;
    QAudioDevice probe_device_;
};

}  // namespace

SoundSystemLock::SoundSystemLock() : lock_(Host::instance().sound_system()) {}

std::optional<QAudioDevice> default_output_device(Clock::time_point until, const std::function<bool()>& stopping) {
    return Host::instance().default_device(until, stopping);
}

void name_this_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

}  // namespace tavrik::platform::qt

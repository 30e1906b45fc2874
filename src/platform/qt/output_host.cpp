#include "platform/qt/output_host.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAudioFormat>
#include <QAudioSink>
#include <QEventLoop>
#include <QMediaDevices>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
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

// The socket the sound server listens on, found as libpulse finds it unless configured
// otherwise: the first server PULSE_SERVER names when that is a local socket, else "native"
// in PULSE_RUNTIME_PATH, else in the "pulse" folder of XDG_RUNTIME_DIR. Empty when the
// server is elsewhere (on the network).
std::string server_socket() {
    if (const char* servers = std::getenv("PULSE_SERVER"); servers != nullptr && *servers != '\0') {
        std::istringstream list(servers);
        std::string first;
        list >> first;
        if (first.starts_with("{")) first = first.substr(std::min(first.size(), first.find('}') + 1));
        if (first.starts_with("unix:")) return first.substr(5);
        return first.starts_with("/") ? first : std::string();
    }
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/native";
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/pulse/native";
    }
    return {};
}

// Whether the sound server is there, from a connection of its own to the server's socket
// that says nothing: the server's end closes when the server goes away (or when it drops a
// silent client), and a new connection tells whether it is back.
class ServerWatch final {
public:
    explicit ServerWatch(std::string socket) : socket_(std::move(socket)) {}
    ~ServerWatch() { drop(); }
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    bool known() const { return !socket_.empty(); }

    bool up() {
        if (socket_.empty()) return true;
        if (fd_ >= 0) {
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, 0) > 0) {
                char bytes[256];
                const ssize_t n = ::recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) drop();
            }
        }
        if (fd_ >= 0) return true;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || socket_.size() >= sizeof address.sun_path) {
            drop();
            return true;  // cannot tell
        }
        std::memcpy(address.sun_path, socket_.c_str(), socket_.size() + 1);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
        const bool busy = errno == EAGAIN;  // listening, with a full queue
        drop();
        return busy;
    }

private:
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    const std::string socket_;
    int fd_ = -1;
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
        ServerWatch server(server_socket());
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
            const bool server_up = server.up();
            if (query) answer(*query, server_up);
            // Qt gives up on a connection for good when its attempt to reconnect finds no
            // server (only a failure that comes later makes it try again): while the server
            // it uses is away, the attempt waits. Once the server is back, the connections'
            // pending events follow, and Qt reconnects within three seconds.
            if (server_up || !watching_) events.processEvents(QEventLoop::AllEvents);
        }
    }

    void answer(DeviceQuery& query, bool server_up) {
        // The first call makes Qt's connection for the device list on this thread.
        QAudioDevice device = QMediaDevices::defaultAudioOutput();
        // The socket watched is the server Qt uses when it was there while Qt found a device.
        if (!device.isNull() && server_up) watching_ = true;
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
    bool watching_ = false;           // on the host thread only
};

}  // namespace

SoundSystemLock::SoundSystemLock() : lock_(Host::instance().sound_system()) {}

std::optional<QAudioDevice> default_output_device(Clock::time_point until, const std::function<bool()>& stopping) {
    return Host::instance().default_device(until, stopping);
}

}  // namespace tavrik::platform::qt

/*
 * Tells from the server's local socket whether the sound server is there. A successful connect
 * leaves an open connection whose closing signals that the server went away; a failed one leaves
 * an inotify watch on the nearest existing folder of the path. Waiting and trying are split:
 * changed reads the current descriptor and, on news, makes the next try due at once, while check
 * does the connecting and sets the time of the following try. The two descriptors are not kept
 * together beyond a call to check, since a connection drops the folder watch.
 */
#include "platform/qt/server_watch.h"

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace tavrik::platform::qt {

namespace {

using namespace std::chrono_literals;

// The first try after a failure comes this soon (a server that has just made its socket
// may not listen yet); each next one twice as late, up to the longest wait.
constexpr std::chrono::milliseconds kFirstBackoff{50};
constexpr std::chrono::milliseconds kLongestBackoff{2000};

}  // namespace

// A PULSE_SERVER of "{host}unix:/run/p tcp:other" gives "/run/p": the first entry counts, without
// its brace prefix.
std::string pulse_server_socket() {
    if (const char* servers = std::getenv("PULSE_SERVER"); servers != nullptr && *servers != '\0') {
        std::istringstream list(servers);
        std::string first;
        list >> first;
        // Without a closing brace, npos + 1 wraps to 0 and the text stays whole; it then matches
        // neither form below and the result is empty.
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

namespace {

// A path too long for a socket address cannot be connected to: unknown.
std::string connectable(std::string socket) {
    sockaddr_un address{};
    // Strictly shorter, which leaves room for the terminating zero that check copies along.
    return socket.size() < sizeof address.sun_path ? socket : std::string();
}

}  // namespace

ServerWatch::ServerWatch(std::string socket) : socket_(connectable(std::move(socket))) {}

ServerWatch::~ServerWatch() {
    drop_connection();
    drop_folder_watch();
}

// Ask again after changed or check: either may close this descriptor or put another in its place.
int ServerWatch::descriptor() const { return connection_ >= 0 ? connection_ : inotify_; }

bool ServerWatch::changed() {
    if (connection_ >= 0) {
        char bytes[256];
        const ssize_t n = ::recv(connection_, bytes, sizeof bytes, MSG_DONTWAIT);
        // Bytes received are thrown away; data, or nothing to read yet, means the connection still
        // stands.
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return false;
        drop_connection();  // the server closed it: gone, or it dropped a silent client
        next_try_ = Clock::now();
        backoff_ = std::chrono::milliseconds{0};
        return true;
    }
    if (inotify_ < 0) return false;
    bool relevant = false;
    bool rewatch = false;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = ::read(inotify_, events, sizeof events);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            // Events of a watch that watch_folder has since replaced may still be queued.
            if (event->wd != watch_) continue;
            // The watched folder itself went or moved, so its watch no longer leads to the socket.
            if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                rewatch = true;
            } else if (event->len > 0 && awaited_ == event->name) {
                relevant = true;
            }
        }
    }
    if (rewatch) {
        drop_folder_watch();
        relevant = true;
    }
    if (relevant) {
        next_try_ = Clock::now();
        backoff_ = std::chrono::milliseconds{0};
    }
    return relevant;
}

bool ServerWatch::check(Clock::time_point now) {
    if (!known() || connection_ >= 0) return true;
    ++attempts_;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Fits with its terminating zero because the constructor emptied any longer path.
    std::memcpy(address.sun_path, socket_.c_str(), socket_.size() + 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        connection_ = fd;
        drop_folder_watch();
        next_try_ = Clock::time_point::max();
        backoff_ = std::chrono::milliseconds{0};
        return true;
    }
    // Read errno before close, which may overwrite it.
    const bool busy = fd >= 0 && errno == EAGAIN;  // listening, with a full queue: soon again
    if (fd >= 0) ::close(fd);
    // A socket made between the failed connect and this watch raises no event; the timed try finds
    // it.
    watch_folder();
    // Waits run 50, 100, 200, 400, 800, 1600, then 2000 ms.
    backoff_ = busy || backoff_.count() == 0 ? kFirstBackoff : std::min(backoff_ * 2, kLongestBackoff);
    next_try_ = now + backoff_;
    return false;
}

void ServerWatch::drop_connection() {
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
}

void ServerWatch::watch_folder() {
    namespace fs = std::filesystem;
    // The nearest folder on the socket's path that exists, and the name in it to wait for.
    fs::path folder = fs::path(socket_).parent_path();
    std::string awaited = fs::path(socket_).filename().string();
    std::error_code ec;
    // With /run/user/1/pulse/native and no pulse folder, this watches /run/user/1 for "pulse";
    // once that appears, the next failed check moves the watch down to it.
    while (!folder.empty() && folder != folder.root_path() && !fs::is_directory(folder, ec)) {
        awaited = folder.filename().string();
        folder = folder.parent_path();
    }
    if (inotify_ >= 0 && watch_ >= 0 && watched_ == folder.string() && awaited_ == awaited) return;
    if (inotify_ < 0) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return;  // the tries go on without it
    if (watch_ >= 0) ::inotify_rm_watch(inotify_, watch_);
    watch_ = ::inotify_add_watch(inotify_, folder.c_str(),
                                 IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    watched_ = folder.string();
    awaited_ = awaited;
}

void ServerWatch::drop_folder_watch() {
    // Closing the inotify descriptor also removes its watch and discards queued events.
    if (inotify_ >= 0) ::close(inotify_);
    inotify_ = -1;
    watch_ = -1;
    watched_.clear();
    awaited_.clear();
}

}  // namespace tavrik::platform::qt

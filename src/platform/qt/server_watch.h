#pragma once

#include <chrono>
#include <string>

// Whether the sound server is there, learnt without asking Qt and without waking while
// nothing changes. While the server's socket accepts a connection, the watch holds a
// connection of its own to it that says nothing: the server's end closes when the server
// goes away (or when it drops a client that never spoke, as PulseAudio does after a
// minute). While it does not, the watch waits for the socket to appear in its folder
// (inotify), and tries again now and then as well, less and less often, at most every
// two seconds. Used by the output host's thread only.
namespace tavrik::platform::qt {

// The socket the sound server listens on, found as libpulse finds it unless configured
// otherwise: the first server PULSE_SERVER names when that is a local socket, else "native"
// in PULSE_RUNTIME_PATH, else in the "pulse" folder of XDG_RUNTIME_DIR. Empty when the
// server is elsewhere (on the network) or cannot be told.
std::string pulse_server_socket();

class ServerWatch final {
public:
    using Clock = std::chrono::steady_clock;

    explicit ServerWatch(std::string socket);
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    // False when no socket is known: the server is taken to be there.
    bool known() const { return !socket_.empty(); }
    bool up() const { return !known() || connection_ >= 0; }

    // The descriptor to wait on for a change (readable then), -1 for none: the silent
    // connection while the server is up, the folder's watch while it is not.
    int descriptor() const;
    // When the watch wants to try the socket again (only while the server is not there).
    Clock::time_point next_try() const { return next_try_; }
    // Reads what the descriptor shows; true when the server may have come or gone.
    bool changed();
    // Tries the socket: holds a new silent connection when it accepts one (the server is
    // up), else watches its folder and sets the next try. Returns up().
    bool check(Clock::time_point now);
    // How many connections the watch has tried (for measurements).
    long attempts() const { return attempts_; }

private:
    void drop_connection();
    void watch_folder();
    void drop_folder_watch();

    const std::string socket_;
    int connection_ = -1;
    int inotify_ = -1;
    int watch_ = -1;
    std::string watched_;  // the folder watched: the socket's, or the nearest one that exists
    std::string awaited_;  // the name in it that leads to the socket
    Clock::time_point next_try_ = Clock::time_point::max();
    std::chrono::milliseconds backoff_{0};
    long attempts_ = 0;
};

}  // namespace tavrik::platform::qt

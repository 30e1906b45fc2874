#include "x11/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace tavrik::test {

namespace {

// How long the display server and its window manager may take to start or to take in new
// settings: all of it only on a heavily loaded machine, where they must still come up.
constexpr std::chrono::seconds kStartLimit{60};

xcb_atom_t intern(xcb_connection_t* x, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

std::vector<std::uint32_t> root_values(xcb_connection_t* x, xcb_window_t root, const char* name) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        x, xcb_get_property(x, 0, root, intern(x, name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
    std::vector<std::uint32_t> values;
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// Waits until the display accepts connections and, when asked, until a window
// manager manages a new window (it lists a probe window among its clients).
bool wait_ready(const std::string& display, bool window_manager, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    xcb_connection_t* x = nullptr;
    while (std::chrono::steady_clock::now() < deadline) {
        x = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(x) == 0) break;
        xcb_disconnect(x);
        x = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!x) return false;
    bool ready = !window_manager;
    if (window_manager) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        while (!ready && std::chrono::steady_clock::now() < deadline &&
               root_values(x, screen->root, "_NET_SUPPORTING_WM_CHECK").empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const xcb_window_t probe = xcb_generate_id(x);
        xcb_create_window(x, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        // The probe takes no focus (no input, a user time of 0): managing it and letting it
        // go leaves the focus of the test's windows as it was.
        const std::uint32_t hints[9] = {1, 0};
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, probe, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
        const std::uint32_t never = 0;
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, probe, intern(x, "_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1,
                            &never);
        // A map request that arrives while the window manager is still starting
        // may go unanswered: the probe is mapped again until it is managed.
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            xcb_unmap_window(x, probe);
            xcb_map_window(x, probe);
            xcb_flush(x);
            const auto retry = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (!ready && std::chrono::steady_clock::now() < retry) {
                for (std::uint32_t listed : root_values(x, screen->root, "_NET_CLIENT_LIST")) ready |= listed == probe;
                if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        xcb_destroy_window(x, probe);
        xcb_flush(x);
    }
    xcb_disconnect(x);
    return ready;
}

}  // namespace

Result<std::unique_ptr<XServer>> XServer::start(const Options& options) {
    ::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<XServer> server(new XServer());

    // Xvfb picks a free display number itself and writes it to the descriptor. It starts
    // without GLX: nothing here draws with OpenGL, and the GL driver's set-up pins the server
    // to every processor in turn to read the cache layout, which on a loaded machine held
    // a start for more than a minute.
    int number_pipe[2];
    if (::pipe2(number_pipe, O_CLOEXEC) != 0) return fail(errno_error("pipe", errno));
    auto xvfb = ChildProcess::start({
        .argv = {"Xvfb", "-displayfd", "3", "-screen", "0",
                 std::to_string(options.width) + "x" + std::to_string(options.height) + "x24", "+extension",
                 "Composite", "-extension", "GLX", "-nolisten", "tcp", "-noreset"},
        .pass_fd = number_pipe[1],
    });
    ::close(number_pipe[1]);
    if (!xvfb) {
        ::close(number_pipe[0]);
        return fail(xvfb.error());
    }
    server->xvfb_.emplace(std::move(*xvfb));
    std::string number;
    pollfd fd{number_pipe[0], POLLIN, 0};
    // Xvfb compiles its keymap with a child of its own before it reports: on a loaded
    // machine that alone has taken more than 20 s.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&fd, 1, 100) <= 0) continue;
        char chunk[32];
        const ssize_t n = ::read(number_pipe[0], chunk, sizeof(chunk));
        if (n <= 0) break;
        number.append(chunk, std::size_t(n));
    }
    ::close(number_pipe[0]);
    if (number.find('\n') == std::string::npos) return fail("Xvfb did not report its display");
    server->display_ = ":" + number.substr(0, number.find('\n'));
    if (!wait_ready(server->display_, false, kStartLimit)) return fail("Xvfb did not accept connections");

    if (options.window_manager) {
        std::vector<std::string> argv = {"openbox", "--sm-disable"};
        if (!options.openbox_config.empty()) {
            argv.push_back("--config-file");
            argv.push_back(options.openbox_config);
        }
        auto openbox = ChildProcess::start({
            .argv = argv,
            .env = {{"DISPLAY", server->display_}},
        });
        if (!openbox) return fail(openbox.error());
        server->openbox_.emplace(std::move(*openbox));
        if (!wait_ready(server->display_, true, kStartLimit)) return fail("openbox did not start");
    }

    if (const char* old = std::getenv("DISPLAY")) server->old_display_ = old;
    ::setenv("DISPLAY", server->display_.c_str(), 1);
    // Without a session bus address, Qt's accessibility bridge on xcb has libdbus fork the
    // threaded test process to autolaunch a bus. Under AddressSanitizer that child can stop
    // for good on an allocator lock another thread held at the fork, and the test waits on
    // it forever. An address that cannot exist fails at once, without a fork, and keeps the
    // tests off a developer's own session bus.
    server->no_session_bus_.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus");
    return server;
}

Result<> XServer::reconfigure_window_manager() {
    auto control = ChildProcess::start({.argv = {"openbox", "--reconfigure"}, .env = {{"DISPLAY", display_}}});
    if (!control) return fail(control.error());
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (control->running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // openbox reads the file when it handles the message: a managed probe window shows it has.
    if (!wait_ready(display_, true, kStartLimit)) return fail("openbox did not reconfigure");
    return {};
}

XServer::~XServer() {
    no_session_bus_.reset();
    openbox_.reset();
    xvfb_.reset();
    if (old_display_) {
        ::setenv("DISPLAY", old_display_->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

void XServerEnvironment::SetUp() {
    auto server = XServer::start(options_);
    ASSERT_TRUE(server) << server.error().full_text();
    server_ = std::move(*server);
}

void XServerEnvironment::TearDown() { server_.reset(); }

}  // namespace tavrik::test

#include "x11/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <thread>

namespace tavrik::test {

namespace {

// Waits until the display accepts connections and, when asked, until a window
// manager announces itself on the root window.
bool wait_ready(const std::string& display, bool window_manager, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        xcb_connection_t* x = xcb_connect(display.c_str(), nullptr);
        bool ready = xcb_connection_has_error(x) == 0;
        if (ready && window_manager) {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
            const char name[] = "_NET_SUPPORTING_WM_CHECK";
            xcb_intern_atom_reply_t* atom =
                xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, sizeof(name) - 1, name), nullptr);
            xcb_get_property_reply_t* prop =
                atom ? xcb_get_property_reply(
                           x, xcb_get_property(x, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr)
                     : nullptr;
            ready = prop && xcb_get_property_value_length(prop) == 4;
            std::free(prop);
            std::free(atom);
        }
        xcb_disconnect(x);
        if (ready) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

Result<std::unique_ptr<XServer>> XServer::start(const Options& options) {
    ::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<XServer> server(new XServer());

    // Xvfb picks a free display number itself and writes it to the descriptor.
    int number_pipe[2];
    if (::pipe2(number_pipe, O_CLOEXEC) != 0) return fail(errno_error("pipe", errno));
    auto xvfb = ChildProcess::start({
        .argv = {"Xvfb", "-displayfd", "3", "-screen", "0",
                 std::to_string(options.width) + "x" + std::to_string(options.height) + "x24", "+extension",
                 "Composite", "-nolisten", "tcp", "-noreset"},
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
    if (!wait_ready(server->display_, false, std::chrono::seconds(20))) return fail("Xvfb did not accept connections");

    if (options.window_manager) {
        auto openbox = ChildProcess::start({
            .argv = {"openbox", "--sm-disable"},
            .env = {{"DISPLAY", server->display_}},
        });
        if (!openbox) return fail(openbox.error());
        server->openbox_.emplace(std::move(*openbox));
        if (!wait_ready(server->display_, true, std::chrono::seconds(20))) return fail("openbox did not start");
    }

    if (const char* old = std::getenv("DISPLAY")) server->old_display_ = old;
    ::setenv("DISPLAY", server->display_.c_str(), 1);
    return server;
}

XServer::~XServer() {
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

void XServerEnvironment::TearDown() {
    server_.reset();
}

}  // namespace tavrik::test

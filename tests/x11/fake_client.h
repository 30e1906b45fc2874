#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "x11/child_process.h"

namespace tavrik::test {

// A running fake game client (tests/tools/fake_client) and the commands it obeys.
class FakeClient final {
public:
    struct Options {
        std::string title = "EVE - Fake";
        int width = 800;
        int height = 600;
        int fps = 0;
        std::uint32_t phase = 0;
        // The file run: "exefile.exe" is the game's name; the same program under
        // its build name is some other program with a game-like title.
        std::string executable = "exefile.exe";
    };
    // Returns once the client's window is shown: under a window manager, once it has
    // mapped the window and settled the focus it gives it.
    static Result<std::unique_ptr<FakeClient>> start(const Options& options);
    // Stops the client and waits until the X server has destroyed its window and the
    // window manager has let it go, so that what follows never meets it.
    ~FakeClient();

    xcb_window_t window() const { return window_; }
    pid_t pid() const { return process_.pid(); }

    // Sends one command line and waits for its answer; the window id afterwards. A
    // command that maps, minimises or withdraws the window is answered once the window
    // manager has done so and the focus has settled.
    Result<xcb_window_t> command(const std::string& line);
    // How many times the client has drawn its window.
    Result<std::uint64_t> frames();

private:
    explicit FakeClient(ChildProcess process) : process_(std::move(process)) {}
    ChildProcess process_;
    xcb_window_t window_ = XCB_NONE;
};

// The folder holding the fake client's files.
std::string fake_client_dir();

}  // namespace tavrik::test

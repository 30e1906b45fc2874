/*
 * Runs the fake client as a child process and exchanges one line of text for another with it: a
 * greeting at the start, then an answer to each command. The window id is taken from those
 * answers, and the destructor uses the last one to wait until the window is gone.
 */
#include "x11/fake_client.h"

#include <gtest/gtest.h>

#include "x11/window_manager_state.h"

namespace tavrik::test {

std::string fake_client_dir() { return TAVRIK_FAKE_CLIENT_DIR; }

Result<std::unique_ptr<FakeClient>> FakeClient::start(const Options& options) {
    auto process = ChildProcess::start({
        .argv = {fake_client_dir() + "/" + options.executable, "--title", options.title, "--size",
                 std::to_string(options.width) + "x" + std::to_string(options.height), "--fps",
                 std::to_string(options.fps), "--phase", std::to_string(options.phase)},
        .pipe_stdin = true,
        .pipe_stdout = true,
    });
    if (!process) return fail(process.error());
    std::unique_ptr<FakeClient> client(new FakeClient(std::move(*process)));
    // It answers once the window manager has mapped its window and settled the focus.
    auto line = client->process_.read_line(std::chrono::seconds(30));
    // On this and the next failure window_ is still XCB_NONE, so the destructor stops the process
    // and skips the wait for a window.
    if (!line) return fail("the fake client " + options.title + " said nothing in 30 s");
    if (!line->starts_with("ready ")) return fail("the fake client " + options.title + " did not start: " + *line);
    // The id follows the 6 characters of "ready ", so "ready 4194305" gives 4194305.
    client->window_ = xcb_window_t(std::stoul(line->substr(6)));
    return client;
}

FakeClient::~FakeClient() {
    process_.stop();
    if (window_ == XCB_NONE) return;
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x) == 0) {
        // The server destroys the windows of a client when it notices the closed
        // connection, which on a loaded machine may come well after the process ended.
        wm::WindowState seen;
        if (!wm::wait_for(
                x, window_,
                [&](const wm::WindowState& s) {
                    if (s.exists) return false;
                    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
                    // A destroyed window may still be listed on the root for a moment, so both
                    // must have let it go.
                    return !wm::contains(wm::values(x, root, wm::atom(x, "_NET_CLIENT_LIST")), window_);
                },
                std::chrono::seconds(20), seen)) {
            ADD_FAILURE() << "the window " << window_
                          << " of a stopped fake client was not gone in 20 s: " << seen.describe();
        }
    }
    // Needed for a failed connection too, as xcb_connect still returns an object to free.
    xcb_disconnect(x);
}

Result<xcb_window_t> FakeClient::command(const std::string& line) {
    if (!process_.write_line(line)) return fail("the fake client is gone");
    auto answer = process_.read_line(std::chrono::seconds(30));
    if (!answer) return fail("the fake client did not answer " + line + " in 30 s");
    if (!answer->starts_with("ok ")) return fail("the fake client refused " + line + ": " + *answer);
    // Stored anew with each answer, so window() and the destructor follow the id last reported.
    window_ = xcb_window_t(std::stoul(answer->substr(3)));
    return window_;
}

// Does not go through command(), which would store the first number of the answer as the window
// id.
Result<std::uint64_t> FakeClient::frames() {
    if (!process_.write_line("frames")) return fail("the fake client is gone");
    auto answer = process_.read_line(std::chrono::seconds(30));
    if (!answer) return fail("the fake client did not answer frames in 30 s");
    if (!answer->starts_with("ok ")) return fail("the fake client refused frames: " + *answer);
    // The count is whatever follows the last space, so "ok 17" gives 17; the prefix checked above
    // guarantees there is a space.
    const auto space = answer->rfind(' ');
    return std::uint64_t(std::stoull(answer->substr(space + 1)));
}

}  // namespace tavrik::test

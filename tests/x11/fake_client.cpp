#include "x11/fake_client.h"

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
    if (!line) return fail("the fake client " + options.title + " said nothing in 30 s");
    if (!line->starts_with("ready ")) return fail("the fake client " + options.title + " did not start: " + *line);
    client->window_ = xcb_window_t(std::stoul(line->substr(6)));
    return client;
}

Result<xcb_window_t> FakeClient::command(const std::string& line) {
    if (!process_.write_line(line)) return fail("the fake client is gone");
    auto answer = process_.read_line(std::chrono::seconds(30));
    if (!answer) return fail("the fake client did not answer " + line + " in 30 s");
    if (!answer->starts_with("ok ")) return fail("the fake client refused " + line + ": " + *answer);
    window_ = xcb_window_t(std::stoul(answer->substr(3)));
    return window_;
}

Result<std::uint64_t> FakeClient::frames() {
    if (!process_.write_line("frames")) return fail("the fake client is gone");
    auto answer = process_.read_line(std::chrono::seconds(30));
    if (!answer) return fail("the fake client did not answer frames in 30 s");
    if (!answer->starts_with("ok ")) return fail("the fake client refused frames: " + *answer);
    const auto space = answer->rfind(' ');
    return std::uint64_t(std::stoull(answer->substr(space + 1)));
}

}  // namespace tavrik::test

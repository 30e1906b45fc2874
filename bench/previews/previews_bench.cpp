// Whole-process measurements of the X11 layer on a private Xvfb with openbox:
//
// - six fake clients of 1920 x 1080 redrawing at 30 frames a second, each shown
//   by a 360 x 203 live thumbnail: thumbnail updates a second, and the processor
//   time of this process and of the X server;
// - capture_client_window of a 1920 x 1080 client (median);
// - the time from an XTest key press to the hotkey event in the facility's queue.
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/x11/x11_hotkeys.h"
#include "platform/x11/x11_thumbnails.h"
#include "platform/x11/x11_window_system.h"
#include "tools/clients/windows.h"
#include "x11/fake_client.h"
#include "x11/x_server.h"

namespace {

using namespace tavrik;
using Clock = std::chrono::steady_clock;

// Set by main before the benchmarks run and owned there; used to find the X server's process.
test::XServer* server = nullptr;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system time of all threads of this process, in microsecond units, much finer than the
// clock ticks that /proc gives for other processes.
double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The name field before it may contain blanks and parentheses, so fields are counted from the
    // last closing one. Without one, as when the process is gone, the result is 0.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // fields 3..13
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void run_event_loop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Ends the whole run if the client does not start, so callers do not test the result. With fps 0
// it does not redraw by itself.
std::unique_ptr<test::FakeClient> client(const std::string& title, int fps) {
    auto started = test::FakeClient::start({.title = title, .width = 1920, .height = 1080, .fps = fps});
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().full_text().c_str());
        std::exit(1);
    }
    return std::move(*started);
}

// Registers six thumbnails, lets everything settle, then takes each counter before and after five
// seconds of event loop. Comparing with the clients' own frame counts tells a slow thumbnail from
// a client that drew too little.
void BM_LiveThumbnails(benchmark::State& state) {
    auto connection = platform::x11::Connection::open();
    auto host = platform::x11::X11ThumbnailHost::create({});
    if (!connection || !host || !(*host)->live()) {
        state.SkipWithError("no live thumbnails on this display");
        return;
    }
    xcb_connection_t* x = (*connection)->get();
    std::vector<std::unique_ptr<test::FakeClient>> clients;
    std::vector<platform::ThumbnailId> ids;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(client("EVE - Bench " + std::to_string(i), 30));
        const xcb_window_t destination = xcb_generate_id(x);
        // The values must stand in the order of their mask bits: background pixel first, then
        // override-redirect, whose 1 keeps the window manager from moving or framing the window.
        const std::uint32_t values[] = {(*connection)->screen()->black_pixel, 1};
        xcb_create_window(x, XCB_COPY_FROM_PARENT, destination, (*connection)->root(), std::int16_t(10 + i * 370), 1300,
                          360, 203, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(x, destination);
        // The host asks for the window on a connection of its own: the server must have
        // made it first.
        std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
        auto id = (*host)->register_thumbnail(destination, clients.back()->window());
        if (!id) {
            state.SkipWithError(id.error().full_text().c_str());
            return;
        }
        (void)(*host)->update_thumbnail(*id, {{0, 0, 360, 203}, true});
        ids.push_back(*id);
    }
    run_event_loop(1000);  // settle

    for (auto _ : state) {
        std::vector<std::uint64_t> frames_before;
        std::vector<std::uint64_t> client_frames_before;
        for (auto id : ids) frames_before.push_back((*host)->frames_drawn(id));
        // A client that cannot tell its count gives 0.
        for (auto& c : clients) client_frames_before.push_back(c->frames().value_or(0));
        const double own_before = own_cpu_seconds();
        const double server_before = process_cpu_seconds(server->xvfb_pid());
        const auto start = Clock::now();
        // The loop has to run during the measurement, as Qt delivers no events to this thread in a
        // plain sleep.
        run_event_loop(5000);
        const double wall = seconds_since(start);
        const double own = own_cpu_seconds() - own_before;
        const double xserver = process_cpu_seconds(server->xvfb_pid()) - server_before;
        // Starts above any real rate, so the first client's value replaces it.
        double slowest = 1e9;
        double slowest_client = 1e9;
        double lowest_ratio = 1e9;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const double updates = double((*host)->frames_drawn(ids[i]) - frames_before[i]);
            const double drawn = double(clients[i]->frames().value_or(0) - client_frames_before[i]);
            slowest = std::min(slowest, updates / wall);
            slowest_client = std::min(slowest_client, drawn / wall);
            // The share of a client's frames that reached its thumbnail: 147 updates for 150
            // frames give 0.98. A client that drew nothing is left out, which avoids a division by
            // zero.
            if (drawn > 0) lowest_ratio = std::min(lowest_ratio, updates / drawn);
        }
        state.counters["slowest_client_frames_per_s"] = slowest_client;
        state.counters["lowest_updates_per_client_frame"] = lowest_ratio;
        state.SetIterationTime(wall);
        state.counters["slowest_thumbnail_updates_per_s"] = slowest;
        state.counters["own_cpu_percent_of_one_core"] = 100.0 * own / wall;
        state.counters["xserver_cpu_percent_of_one_core"] = 100.0 * xserver / wall;
    }
    // Done while the host and the connection that made the destination windows still exist.
    for (auto id : ids) (*host)->unregister_thumbnail(id);
}
BENCHMARK(BM_LiveThumbnails)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Times the whole path from a window to finished PNG data on a client that stands still, so the
// picture is the same each time.
void BM_CaptureClientWindow(benchmark::State& state) {
    auto game = client("EVE - Capture", 0);
    platform::x11::X11WindowSystem system;
    const tools::clients::ClientWindow target{"EVE - Capture", game->window(), std::uint32_t(game->pid()), false};
    (void)tools::clients::capture_client_window(system, target);  // first use redirects the window
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto png = tools::clients::capture_client_window(system, target);
        const double elapsed = seconds_since(start);
        if (!png) {
            state.SkipWithError(png.error().full_text().c_str());
            return;
        }
        ms.push_back(elapsed * 1000);
        state.SetIterationTime(elapsed);
    }
    std::ranges::sort(ms);
    // The indexes are cut to whole numbers: 40 samples give 20 for the median and 36 for the 90th
    // percentile, the 37th smallest. The vector is not empty here, because a failed capture
    // returns from inside the loop.
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
}
BENCHMARK(BM_CaptureClientWindow)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

// Sends the key on a second connection, so the press travels through the server to the facility as
// one from outside would.
void BM_HotkeyDelivery(benchmark::State& state) {
    auto facility = platform::x11::X11HotkeyFacility::create();
    auto connection = platform::x11::Connection::open();
    if (!facility || !connection) {
        state.SkipWithError("no display");
        return;
    }
    if (!(*facility)->register_hotkey(1, {0, "F9"})) {
        state.SkipWithError("cannot register F9");
        return;
    }
    xcb_connection_t* x = (*connection)->get();
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(x);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0xffc6);  // F9
    const xcb_keycode_t f9 = codes[0];
    std::free(codes);
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = Clock::now();
        xcb_test_fake_input(x, XCB_KEY_PRESS, f9, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(x);
        std::optional<platform::HotkeyEvent> event;
        // Polls without sleeping, since a sleep's granularity would drown a delay measured in
        // microseconds. After one second it gives up, so a lost event cannot hang the run, and the
        // sample then shows about a second.
        while (!(event = (*facility)->take_event()) && seconds_since(start) < 1) {
        }
        const double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        us.push_back(elapsed * 1e6);
        // Sent after the sample is taken, so the release does not count.
        xcb_test_fake_input(x, XCB_KEY_RELEASE, f9, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(x);
        // Takes the event that follows the release out of the queue; left there, it would answer
        // the next iteration's poll at once. The limit runs from the press, not from the release.
        while (!(*facility)->take_event() && seconds_since(start) < 2) {
        }
    }
    xcb_key_symbols_free(symbols);
    std::ranges::sort(us);
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["max_us"] = us.back();
}
BENCHMARK(BM_HotkeyDelivery)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // A core application is enough for the event loop and needs no display, so it can exist before
    // the server does.
    QCoreApplication app(argc, argv);
    test::XServer::Options options;
    options.window_manager = true;
    auto started = test::XServer::start(options);
    if (!started) {
        std::fprintf(stderr, "cannot start the X server: %s\n", started.error().full_text().c_str());
        return 1;
    }
    // The owner is a local of main, so the pointer stays valid until the benchmarks have finished.
    server = started->get();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

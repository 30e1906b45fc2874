// Whole-process measurements of the multibox on a private Xvfb with openbox (configured
// without its own Ctrl+Alt+Left/Right, so that the default cycle hotkey is free):
//
// - hotkey to front: six fake clients; an XTest press of a client's hotkey or of the
//   cycle hotkey until _NET_ACTIVE_WINDOW names the chosen client; once with the
//   80-millisecond pump alone, once with the facility's events-waiting signal;
// - dragging: the time this process spends on each pointer move while a preview is
//   moved by the window manager or resized by its grip;
// - six live previews of 1920 x 1080 clients at 30 frames a second in the real program
//   with all its loops: its processor share and resident memory, the X server's share
//   and each preview's updates a second.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "platform/x11/connection.h"
#include "platform/x11/x11_window_system.h"
#include "support/temp_dir.h"
#include "tools/window_shortcuts/shortcuts_file.h"
#include "ui/multibox/shortcut_settings.h"
#include "ui/toolbox/jobs.h"
#include "ui/toolbox/services.h"
#include "ui/toolbox/toolbox.h"
#include "x11/child_process.h"
#include "x11/fake_client.h"
#include "x11/x_server.h"

namespace {

using namespace tavrik;
using Clock = std::chrono::steady_clock;
namespace ws = tools::window_shortcuts;

// Borrowed from the owner in main, which sets it before any benchmark runs and keeps the server
// alive until main returns.
test::XServer* server = nullptr;

// Counts the time the UI thread spends handling events (outermost deliveries only).
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    // The periodic loops and the background jobs' completions are no part of handling a
    // pointer move; the throttled layout save is.
    QObject* counted_timer = nullptr;
    // With counted_timer null no timer event counts, since a delivered event has a receiver. Once
    // drag has set it, that one timer's events count and other timers stay out.
    bool counted(QObject* receiver, QEvent* event) const {
        if (event->type() == QEvent::Timer) return receiver == counted_timer;
        if (event->type() == QEvent::MetaCall && receiver == this) return false;
        return true;
    }
    // Adds up the time of the outermost counted deliveries. An event sent from inside a counted
    // one falls within the outer interval already, so it only changes depth_. An uncounted
    // outermost event leaves depth_ at 0, so a counted event sent while it is handled is still
    // timed, as an outermost one.
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ == 0 && !counted(receiver, event)) return QApplication::notify(receiver, event);
        // Below a counted delivery nothing is asked about the receiver any more: a timer event in
        // a nested event loop belongs to the time of the event that started that loop.
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const auto start = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        busy_ += Clock::now() - start;
        --depth_;
        return handled;
    }
    // Must be called between deliveries to give a clean interval: a delivery in progress adds its
    // whole duration when it ends, including the part before the reset.
    void reset_busy() { busy_ = {}; }

    double busy_ms() const { return std::chrono::duration<double, std::milli>(busy_).count(); }

private:
    // Deliveries now on the stack, counted from the outermost counted one; 0 means that the next
    // counted event starts the stopwatch.
    int depth_ = 0;
    Clock::duration busy_{};
};

// The unchecked cast holds because main creates a TimedApplication, and no other application
// object, before it runs the benchmarks.
TimedApplication* app() { return static_cast<TimedApplication*>(QCoreApplication::instance()); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Blocks the caller for about ms milliseconds while Qt events go on being handled; a plain sleep
// would stop the toolbox living in this thread.
void run_event_loop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Tests the condition before the clock, so one that already holds returns true without handling an
// event. processEvents does not block when nothing is pending, which makes this a busy poll with
// fine time resolution. The timeout is only looked at between rounds, so a slow handler can
// stretch it.
template <typename Pred>
bool wait_for(Pred done, int timeout_ms) {
    const auto start = Clock::now();
    while (!done()) {
        if (seconds_since(start) * 1000 > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Takes the values by copy because it sorts them. The index is p times the count, cut to a whole
// number: 150 values at 0.99 give 148.5, so index 148, the second largest. The minimum keeps p = 1
// inside the vector, and no values give 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// User plus system time of all the process's threads since it started, so callers subtract two
// readings. A process that is gone gives empty text and a result of 0.
double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so counting fields is only reliable after the last closing one.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // Skips the parenthesis and the blank after it, so the stream begins at field 3. Eleven
    // skipped fields, 3 to 13, leave user time (14) and system time (15) next.
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    // Both values are in clock ticks: at 100 ticks a second, 250 ticks are 2.5 seconds, and
    // differences come in steps of 10 ms.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double resident_mb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The kernel writes this line in kB. stod passes over the blanks before the number and
        // stops at the unit, so 204800 kB becomes 200.
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// A client that does not start ends the whole run with exit status 1, so the benchmarks do not
// check for failure. With fps 0 the client stands still.
std::unique_ptr<test::FakeClient> client(const std::string& title, int width, int height, int fps) {
    auto started = test::FakeClient::start({.title = title, .width = width, .height = height, .fps = fps});
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().full_text().c_str());
        std::exit(1);
    }
    return std::move(*started);
}

// The window system, recording when the focus job asks for the switch.
class RecordingWindowSystem final : public tools::clients::WindowSystem {
public:
    explicit RecordingWindowSystem(std::shared_ptr<tools::clients::WindowSystem> inner) : inner_(std::move(inner)) {}
    Result<std::vector<tools::clients::WindowHandle>> top_level_windows() override {
        return inner_->top_level_windows();
    }
    bool window_exists(tools::clients::WindowHandle w) override { return inner_->window_exists(w); }
    bool is_visible(tools::clients::WindowHandle w) override { return inner_->is_visible(w); }
    bool is_minimized(tools::clients::WindowHandle w) override { return inner_->is_minimized(w); }
    std::string window_title(tools::clients::WindowHandle w) override { return inner_->window_title(w); }
    std::uint32_t window_process_id(tools::clients::WindowHandle w) override { return inner_->window_process_id(w); }
    Result<tools::clients::WindowSize> client_size(tools::clients::WindowHandle w) override {
        return inner_->client_size(w);
    }
    std::optional<tools::clients::WindowHandle> foreground_window() override { return inner_->foreground_window(); }
    Result<> restore_window(tools::clients::WindowHandle w) override { return inner_->restore_window(w); }
    bool activate_window(tools::clients::WindowHandle w) override {
        // Stamped before the call is passed on, so the time marks the request and leaves out what
        // the window manager then needs.
        asked_ = Clock::now().time_since_epoch().count();
        return inner_->activate_window(w);
    }
    std::expected<std::string, tools::clients::ProcessImageError> process_image(std::uint32_t pid) override {
        return inner_->process_image(pid);
    }
    Result<std::vector<tools::clients::WindowHandle>> capture_windows() override { return inner_->capture_windows(); }
    Result<std::string> capture_title(tools::clients::WindowHandle w) override { return inner_->capture_title(w); }
    Result<tools::clients::RgbaImage> capture(tools::clients::WindowHandle w) override { return inner_->capture(w); }

    // The latest request only; before the first one it is the clock's epoch. Read it after the
    // switch was seen, or it still tells of the press before.
    Clock::time_point asked() const { return Clock::time_point(Clock::duration(asked_.load())); }

private:
    std::shared_ptr<tools::clients::WindowSystem> inner_;
    // Held as a bare tick count so that it can be atomic: the focus job may write it from a pool
    // thread while the benchmark's thread reads it.
    std::atomic<Clock::rep> asked_{0};
};

// The hotkey facility without its events-waiting signal: only the pump takes events.
class PumpOnlyFacility final : public platform::HotkeyFacility {
public:
    // Only the three calls below reach the inner facility. Whatever else the base class offers
    // keeps its default here, and that is how the inner signal stays unseen.
    explicit PumpOnlyFacility(std::unique_ptr<platform::HotkeyFacility> inner) : inner_(std::move(inner)) {}
    Result<> register_hotkey(std::uint32_t id, const platform::Hotkey& h) override {
        return inner_->register_hotkey(id, h);
    }
    Result<> unregister_hotkey(std::uint32_t id) override { return inner_->unregister_hotkey(id); }
    std::optional<platform::HotkeyEvent> take_event() override { return inner_->take_event(); }

private:
    std::unique_ptr<platform::HotkeyFacility> inner_;
};

// A complete toolbox inside the benchmark's process, on the real X11 window system but with its
// own data directory and thread pool. The toolbox is declared last because it uses the members
// above it.
struct ToolboxRig {
    test::TempDir dir;
    std::shared_ptr<RecordingWindowSystem> system =
        std::make_shared<RecordingWindowSystem>(std::make_shared<platform::x11::X11WindowSystem>());
    QThreadPool pool;
    QWidget window;
    std::unique_ptr<ui::toolbox::Toolbox> toolbox;

    // The data directory and the shortcuts file must be in place before the toolbox is created, so
    // that it can find these preferences. The environment variable holds for the whole process,
    // and each new rig points it at its own directory.
    ToolboxRig(bool events_waiting_signal, const ws::Preferences& shortcuts) {
        ::setenv("TAVRIK_DATA_DIR", (dir / "data").c_str(), 1);
        (void)ws::save_window_shortcuts(shortcuts, dir / "data" / "multibox-shortcuts.json");
        ui::toolbox::ToolboxServices s;
        // The clock is only borrowed from system_clock(), which hands out a reference, so the
        // shared pointer gets a deleter that does nothing.
        s.clock = std::shared_ptr<const tavrik::Clock>(&system_clock(), [](const tavrik::Clock*) {});
        s.window_system = system;
        s.job_pool = &pool;
        s.create_hotkey_facility = [events_waiting_signal]() -> Result<std::unique_ptr<platform::HotkeyFacility>> {
            auto facility = platform::create_hotkey_facility();
            // A failure goes back unchanged, and so does the plain facility when the signal is
            // wanted; only a working facility gets wrapped.
            if (!facility || events_waiting_signal) return facility;
            return std::unique_ptr<platform::HotkeyFacility>(new PumpOnlyFacility(std::move(*facility)));
        };
        s.create_thumbnail_host = &platform::create_thumbnail_host;
        s.create_preview_window_system = &platform::create_preview_window_system;
        toolbox = ui::toolbox::Toolbox::create(&window, s);
    }
    // The toolbox goes first so that it starts no more jobs; then the pool finishes those still
    // running. The window system and the window are members and outlive both steps.
    ~ToolboxRig() {
        toolbox.reset();
        pool.waitForDone();
    }
};

// Presses keys through XTest on a borrowed connection, which must outlive this object because the
// key table is tied to it.
struct Keyboard {
    xcb_connection_t* x;
    xcb_key_symbols_t* symbols;
    explicit Keyboard(xcb_connection_t* connection) : x(connection), symbols(xcb_key_symbols_alloc(connection)) {}
    ~Keyboard() { xcb_key_symbols_free(symbols); }
    // The library returns an allocated list of all keycodes that carry the keysym, to be freed by
    // the caller. The first one is used; a keysym missing from the layout gives 0.
    xcb_keycode_t code(std::uint32_t keysym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        const xcb_keycode_t k = codes ? codes[0] : 0;
        std::free(codes);
        return k;
    }
    // Only queues the request. Callers flush after a group of keys, so the whole combination
    // leaves in one go.
    void fake(std::uint8_t type, std::uint32_t keysym) {
        xcb_test_fake_input(x, type, code(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
};

// Presses one hotkey per iteration and polls the root window's property until the expected client
// is named there. It gathers two times per press: the whole way to the front, and the part up to
// the toolbox's request to the window manager.
void hotkey_to_front(benchmark::State& state, bool events_waiting_signal) {
    auto connection = platform::x11::Connection::open();
    if (!connection) {
        state.SkipWithError("no display");
        return;
    }
    platform::x11::Connection& x = **connection;
    std::vector<std::unique_ptr<test::FakeClient>> clients;
    for (int i = 0; i < 6; ++i) clients.push_back(client("EVE - Hotkey " + std::to_string(i), 640, 360, 0));
    ToolboxRig rig(events_waiting_signal, {});
    auto& t = *rig.toolbox;
    // A key pressed before its hotkey is registered would go unanswered and look like a failed
    // switch, so nothing is pressed until all clients and hotkey targets are known.
    if (!wait_for([&] { return t.multibox.clients.size() == 6 && t.multibox.hotkey_targets.size() == 8; }, 10000)) {
        state.SkipWithError("the clients did not get their hotkeys");
        return;
    }
    run_event_loop(300);
    Keyboard keyboard(x.get());
    // A property that is absent or empty gives XCB_NONE, which equals no client's window.
    auto active = [&]() -> xcb_window_t {
        const auto values = x.property_values(x.root(), x.atom("_NET_ACTIVE_WINDOW"));
        return values.empty() ? XCB_NONE : values[0];
    };
    std::vector<double> total_ms;
    std::vector<double> ours_ms;
    int press = 0;
    for (auto _ : state) {
        // Alternately a client's own hotkey (Ctrl+Alt+1..6) and the cycle hotkey.
        const bool cycle = press % 2 == 1;
        // Index of the client now in front, or 6 when none of the six is.
        const int current =
            int(std::find_if(clients.begin(), clients.end(), [&](const auto& c) { return c->window() == active(); }) -
                clients.begin());
        // The clients' own hotkeys walk down the row, as adding 5 modulo 6 is a step back: presses
        // 0, 2, 4 and 6 choose 2, 1, 0 and 5. The cycle presses between them go one up, so the
        // order of clients in front is 2, 3, 1, 2, 0, 1 and so on.
        const int target = cycle ? (current + 1) % 6 : (press / 2 * 5 + 2) % 6;
        // A client already in front would show no change to wait for. By the order above this can
        // only happen on the first press, when client 2 starts in front; no sample is stored then.
        if (!cycle && target == current) {
            ++press;
            continue;
        }
        // The keysym of the right arrow, or of a digit, whose keysym equals its ASCII code: target
        // 2 is reached with the key 3.
        const std::uint32_t key = cycle ? 0xff53 : std::uint32_t('1' + target);
        const auto start = Clock::now();
        // Control and Alt have to be down before the key itself, or the server would not see the
        // combination that was registered.
        keyboard.fake(XCB_KEY_PRESS, 0xffe3);
        keyboard.fake(XCB_KEY_PRESS, 0xffe9);
        keyboard.fake(XCB_KEY_PRESS, key);
        xcb_flush(x.get());
        const bool switched = wait_for([&] { return active() == clients[std::size_t(target)]->window(); }, 3000);
        // Taken before the releases are sent, so that they add nothing to the sample.
        const double elapsed = seconds_since(start);
        // Sent even when the switch failed: the server would otherwise go on holding Control and
        // Alt down for the benchmarks that follow.
        keyboard.fake(XCB_KEY_RELEASE, key);
        keyboard.fake(XCB_KEY_RELEASE, 0xffe9);
        keyboard.fake(XCB_KEY_RELEASE, 0xffe3);
        xcb_flush(x.get());
        if (!switched) {
            state.SkipWithError("the client did not come to the front");
            return;
        }
        state.SetIterationTime(elapsed);
        total_ms.push_back(elapsed * 1000);
        // The share up to the activation request. What remains of the total is the window
        // manager's work and the polling here.
        ours_ms.push_back(std::chrono::duration<double, std::milli>(rig.system->asked() - start).count());
        run_event_loop(100);  // the release, and the next pump tick at a random phase
        ++press;
    }
    state.counters["median_ms"] = percentile(total_ms, 0.5);
    state.counters["p95_ms"] = percentile(total_ms, 0.95);
    state.counters["ours_median_ms"] = percentile(ours_ms, 0.5);
    state.counters["ours_p95_ms"] = percentile(ours_ms, 0.95);
}

void BM_HotkeyToFront_PumpOnly(benchmark::State& state) { hotkey_to_front(state, false); }
// Manual time makes the report use only the spans handed to SetIterationTime, without the pauses
// between presses.
BENCHMARK(BM_HotkeyToFront_PumpOnly)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HotkeyToFront_EventsWaiting(benchmark::State& state) { hotkey_to_front(state, true); }
BENCHMARK(BM_HotkeyToFront_EventsWaiting)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

// Per pointer move: a preview moved by the window manager, or resized by its grip.
void drag(benchmark::State& state, bool grip) {
    auto connection = platform::x11::Connection::open();
    if (!connection) {
        state.SkipWithError("no display");
        return;
    }
    xcb_connection_t* x = (*connection)->get();
    auto game = client("EVE - Drag", 1600, 900, 0);  // still: only the drag is measured
    ws::Preferences shortcuts;
    shortcuts.options["EVE - Drag"] = {true, true, std::nullopt};
    shortcuts.layouts["EVE - Drag"] = {600, 300, 480, 270};
    ToolboxRig rig(true, shortcuts);
    auto& t = *rig.toolbox;
    // The map entry may exist before its window does, so both are awaited.
    if (!wait_for([&] { return t.multibox.preview_windows.size() == 1 && t.multibox.preview_windows.begin()->second; },
                  10000)) {
        state.SkipWithError("no preview");
        return;
    }
    QWidget* preview = t.multibox.preview_windows.begin()->second;
    run_event_loop(500);
    // The layout save's interval timer exists from the first save on.
    t.seams().save_preview_layouts(t);
    // The rectangle is changed and then put back, so the stored layout ends as it began although
    // changes have passed through the toolbox.
    ui::toolbox_shortcuts::update_preview_layout(t, "EVE - Drag", {1, 1, 480, 270});
    ui::toolbox_shortcuts::update_preview_layout(t, "EVE - Drag", {600, 300, 480, 270});
    // Can only be set now, since the timer did not exist earlier. From here on its events count as
    // part of a pointer move.
    app()->counted_timer = t.multibox.layout_save_timer;
    // Given the root window and detail 0, XTest takes the coordinates as absolute screen
    // positions.
    auto pointer = [&](QPoint p) {
        xcb_test_fake_input(x, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, (*connection)->root(), std::int16_t(p.x()),
                            std::int16_t(p.y()), 0);
        xcb_flush(x);
    };
    auto button = [&](bool press) {
        xcb_test_fake_input(x, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(x);
    };
    const QRect frame = preview->frameGeometry();
    // With the frame at 600, 300 and 480 x 270, the grip is taken at 1075, 565, four pixels inside
    // the corner, and a move starts at 840, 450, well away from the edges.
    QPoint at = grip ? frame.bottomRight() - QPoint(4, 4) : frame.topLeft() + QPoint(240, 150);
    pointer(at);
    // The loop runs between the pointer's arrival and the press so that the preview has handled
    // the one before the other comes.
    run_event_loop(50);
    button(true);
    run_event_loop(50);
    if (!grip) {
        at += QPoint(6, 0);  // past the drag threshold: the window manager takes the move
        pointer(at);
        run_event_loop(100);
    }
    std::vector<double> busy;
    int step = 0;
    for (auto _ : state) {
        const QSize size_before = preview->size();
        const QPoint pos_before = preview->pos();
        // Each step changes at least one coordinate, so there is something to wait for. Over 150
        // steps the grip goes 150 pixels right and 50 down, a move 300 right and 150 down.
        at += grip ? QPoint(1, (step % 3 == 0) ? 1 : 0) : QPoint(2, 1);
        // Reset right before the pointer moves, so that the sum holds this move's events and not
        // those left over from the last.
        app()->reset_busy();
        pointer(at);
        // Until the window followed, then whatever the move queued.
        wait_for([&] { return preview->size() != size_before || preview->pos() != pos_before; }, 200);
        run_event_loop(4);
        const double ms = app()->busy_ms();
        busy.push_back(ms);
        // The reported time is the time spent in handlers, not the time waited, so the window
        // manager's delay and the fixed 4 ms do not show.
        state.SetIterationTime(ms / 1000.0);
        ++step;
    }
    button(false);
    run_event_loop(700);  // the last rectangle is written when the interval ends
    // The timer goes away with the rig; a stale address could match some later object's timer.
    app()->counted_timer = nullptr;
    state.counters["median_ms"] = percentile(busy, 0.5);
    state.counters["p99_ms"] = percentile(busy, 0.99);
    // The sum of both axes. It shows that the window really followed: a move should come to
    // roughly 450, and a resize that holds the top left corner to 0.
    state.counters["moved_px"] = double((preview->pos() - frame.topLeft()).manhattanLength());
    state.counters["resized_px"] = double(preview->width() - frame.width());
    const auto saved = ws::load_window_shortcuts(rig.dir / "data" / "multibox-shortcuts.json");
    const QRect final = preview->frameGeometry();
    // Becomes 1 only if the file can be read, has an entry for this client and holds exactly the
    // final frame; a missing entry or one pixel of difference gives 0.
    state.counters["file_has_last_rect"] =
        saved && saved->layouts.contains("EVE - Drag") &&
                saved->layouts.at("EVE - Drag") ==
                    ws::PreviewLayout{float(final.x()), float(final.y()), float(final.width()), float(final.height())}
            ? 1
            : 0;
}

void BM_DragMove(benchmark::State& state) { drag(state, false); }
BENCHMARK(BM_DragMove)->Iterations(150)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_DragGripResize(benchmark::State& state) { drag(state, true); }
BENCHMARK(BM_DragGripResize)->Iterations(150)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The real program with six previews of 1920 x 1080 clients drawing 30 frames a second.
void BM_SixPreviewsRealProgram(benchmark::State& state) {
    auto connection = platform::x11::Connection::open();
    if (!connection) {
        state.SkipWithError("no display");
        return;
    }
    platform::x11::Connection& x = **connection;
    std::vector<std::unique_ptr<test::FakeClient>> clients;
    ws::Preferences shortcuts;
    for (int i = 0; i < 6; ++i) {
        const std::string title = "EVE - Live " + std::to_string(i);
        clients.push_back(client(title, 1920, 1080, 30));
        shortcuts.options[title] = {true, true, std::nullopt};
        // Places the previews in a row, 360 wide at a pitch of 370, so 10 pixels stay free between
        // neighbours: 10, 380, 750 up to 1860. The height of 202.5 keeps 16:9.
        shortcuts.layouts[title] = {float(10 + i * 370), 1300, 360, 202.5f};
    }
    test::TempDir dir;
    (void)ws::save_window_shortcuts(shortcuts, dir / "data" / "multibox-shortcuts.json");
    // Runs as a process of its own, so its processor time and memory can be read apart from this
    // one's. The preferences are saved first because the program gets that directory through its
    // environment.
    auto program = test::ChildProcess::start({
        .argv = {TAVRIK_BINARY},
        .env = {{"TAVRIK_DATA_DIR", (dir / "data").string()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"TAVRIK_LOG", "tavrik=warn"},
                {"DISPLAY", server->display()}},
    });
    if (!program) {
        state.SkipWithError(program.error().full_text().c_str());
        return;
    }
    // The six previews: the program's windows of the preview size, each with the
    // thumbnail's window inside.
    std::vector<xcb_window_t> thumbnails;
    // Starts from an empty list on each call, since windows appear one by one and a half-filled
    // earlier result must not be added to.
    const auto found = [&] {
        thumbnails.clear();
        for (const std::uint32_t window : x.property_values(x.root(), x.atom("_NET_CLIENT_LIST"))) {
            const auto pid = x.property_values(window, x.atom("_NET_WM_PID"));
            // Leaves out the fake clients and windows that give no process.
            if (pid.empty() || pid_t(pid[0]) != program->pid()) continue;
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), window), nullptr);
            // No reply means that the window vanished between the list and the query; it is passed
            // over.
            if (!tree) continue;
            // The child's id is copied out here because the array lies inside the reply, which is
            // freed next.
            if (xcb_query_tree_children_length(tree) == 1) thumbnails.push_back(xcb_query_tree_children(tree)[0]);
            std::free(tree);
        }
        return thumbnails.size() == 6;
    };
    const auto start_wait = Clock::now();
    while (!found() && seconds_since(start_wait) < 20) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The wait ends on success or after 20 seconds alike, so the count decides which it was.
    if (thumbnails.size() != 6) {
        state.SkipWithError("the program did not open six previews");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // settled, loops running

    // Every repaint of a thumbnail damages its window.
    std::free(xcb_damage_query_version_reply(x.get(), xcb_damage_query_version(x.get(), 1, 1), nullptr));
    // The version exchange has to come before any other request of the extension. Its event
    // numbers are assigned by the server, so the base is looked up and not fixed.
    const std::uint8_t damage_event = xcb_get_extension_data(x.get(), &xcb_damage_id)->first_event;
    std::vector<xcb_damage_damage_t> damages;
    for (const xcb_window_t window : thumbnails) {
        damages.push_back(xcb_generate_id(x.get()));
        // At this level the server sends one event when the damaged region stops being empty and
        // then stays silent until the region is emptied again.
        xcb_damage_create(x.get(), damages.back(), window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
    xcb_flush(x.get());

    for (auto _ : state) {
        // Runs parallel to damages: the same index means the same thumbnail.
        std::vector<std::uint64_t> updates(damages.size(), 0);
        const double program_before = process_cpu_seconds(program->pid());
        const double server_before = process_cpu_seconds(server->xvfb_pid());
        const auto start = Clock::now();
        while (seconds_since(start) < 10) {
            xcb_generic_event_t* event = xcb_poll_for_event(x.get());
            if (!event) {
                // A short sleep keeps this loop from taking a core away from the program and the X
                // server being measured.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            // The top bit only marks events sent by another client, so it is masked out before the
            // comparison.
            if ((event->response_type & 0x7F) == damage_event + XCB_DAMAGE_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
                for (std::size_t i = 0; i < damages.size(); ++i) {
                    if (damages[i] != notify->damage) continue;
                    ++updates[i];
                    // Empties the region and so arms the next event; without it, or without the
                    // flush, each thumbnail would be counted once. Repaints that arrive before
                    // this reaches the server merge into one update.
                    xcb_damage_subtract(x.get(), damages[i], XCB_NONE, XCB_NONE);
                    xcb_flush(x.get());
                }
            }
            std::free(event);
        }
        const double wall = seconds_since(start);
        state.SetIterationTime(wall);
        // 100 stands for one core fully used for the whole interval; a process with several busy
        // threads can exceed it.
        state.counters["program_cpu_percent_of_one_core"] =
            100.0 * (process_cpu_seconds(program->pid()) - program_before) / wall;
        state.counters["xserver_cpu_percent_of_one_core"] =
            100.0 * (process_cpu_seconds(server->xvfb_pid()) - server_before) / wall;
        state.counters["program_resident_mb"] = resident_mb(program->pid());
        // Updates of the least served preview: 300 events in 10 seconds are 30 a second.
        state.counters["slowest_preview_updates_per_s"] = double(*std::ranges::min_element(updates)) / wall;
        state.counters["fastest_preview_updates_per_s"] = double(*std::ranges::max_element(updates)) / wall;
    }
    for (const auto damage : damages) xcb_damage_destroy(x.get(), damage);
    xcb_flush(x.get());
}
// One iteration is enough, as it averages over ten seconds by itself.
BENCHMARK(BM_SixPreviewsRealProgram)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

// Writes the changed openbox configuration, starts the private X server with it, and only then
// creates the application, because Qt's xcb platform connects to the display on construction.
// Locals are destroyed in reverse, so the application lets go of the display before the server
// stops.
int main(int argc, char** argv) {
    test::TempDir config;
    {
        std::ifstream in("/etc/xdg/openbox/rc.xml");
        std::stringstream text;
        text << in.rdbuf();
        // The lazy match ends at the first closing tag and spans line breaks, so only the two
        // bindings go; a greedy one would swallow every binding up to the last.
        test::write_text(config / "rc.xml",
                         std::regex_replace(
                             text.str(), std::regex(R"re(<keybind key="C-A-(Left|Right)">[\s\S]*?</keybind>)re"), ""));
    }
    auto started = test::XServer::start({.window_manager = true, .openbox_config = (config / "rc.xml").string()});
    if (!started) {
        std::fprintf(stderr, "cannot start the X server: %s\n", started.error().full_text().c_str());
        return 1;
    }
    server = started->get();
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("TAVRIK_LOG", "tavrik=warn", 1);
    TimedApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

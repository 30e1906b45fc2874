// The Toolbox's hot paths, measured with Google Benchmark (medians of repetitions):
//
// - a tick pass with 200 current alerts and every flag set (target: under 20 µs);
// - apply_thumbnail_capture of 12 pictures of 640 x 400 (under 1 ms);
// - an empty job through run_toolbox_job, from start to its completion (under 300 µs);
// - load_preferences (under 100 µs) and save_preferences with its fsyncs (under 2 ms);
// - Toolbox::new (under 30 ms);
// and, outside Google Benchmark, a fresh process of this program from its start to its
// first tool page shown, offscreen (under 500 ms; median of 10 runs).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QThreadPool>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/fake/fake_window_system.h"
#include "tools/preferences/preferences.h"
#include "ui/app/app.h"
#include "ui/app/main_window.h"
#include "ui/kit/app_state.h"
#include "ui/toolbox/jobs.h"
#include "ui/toolbox/tool_page.h"
#include "ui/toolbox/toolbox.h"

// Times operations of the Toolbox inside one process, then the start-up of whole new processes.
// The benchmarks that need a Toolbox build it on a fake window system and a private thread pool,
// and let its start-up work finish before the measured loop or, when creation itself is measured,
// between passes. main has to set the data folder first and create the QApplication before the
// benchmarks run, because they make widgets and load or save preferences. Afterwards it starts
// itself ten times with --first-page, and each child reports through a pipe.
extern char** environ;

namespace {

using namespace tavrik;
using namespace tavrik::ui::toolbox;
using Steady = std::chrono::steady_clock;

// Set by main and used there for the final removal; TAVRIK_DATA_DIR carries the same path to the
// code being measured.
std::filesystem::path data_folder;

ToolboxServices bench_services(QThreadPool* pool) {
    ToolboxServices s;
    // The empty deleter is needed because system_clock() hands out a reference to an object this
    // pointer does not own.
    s.clock = std::shared_ptr<const Clock>(&system_clock(), [](const Clock*) {});
    s.window_system = std::make_shared<platform::fake::FakeWindowSystem>();
    s.job_pool = pool;
    // An hour is far longer than a benchmark, so the periodic work stays out of the figures and
    // the tick benchmark makes its passes by hand.
    s.tick_period = std::chrono::hours(1);
    s.hotkey_pump_period = std::chrono::hours(1);
    return s;
}

void BM_TickWith200AlertsAndEveryFlagSet(benchmark::State& state) {
    QThreadPool pool;
    QWidget window;
    auto toolbox = Toolbox::create(&window, bench_services(&pool));
    Toolbox& t = *toolbox;
    // First the workers finish, then the event loop delivers what they queued for this thread. In
    // the other order a late completion could land inside the measured loop.
    pool.waitForDone();
    QCoreApplication::processEvents();
    const auto now = system_clock().now();
    for (int i = 0; i < 200; ++i) {
        IntelAlert alert;
        // The number at the end gives each of the 200 alerts its own id.
        alert.message.id = "[1700000000,\"Intel\",\"Pilot\",\"Someone\",\"Jita " + std::to_string(i) + "\"]";
        alert.system = "Jita";
        alert.jumps = i % 7;
        alert.raised_at = now;
        t.intel.intel_alerts.push_back(alert);
    }
    t.intel.channel_monitor.emplace();
    // Set by hand: the pool has been drained, so no job stands behind these flags.
    t.multibox.refresh_in_flight = true;
    t.multibox.capture_in_flight = true;
    t.intel.poll_in_flight = true;
    t.page = tavrik::ui::ToolPage::Multibox;
    for (auto _ : state) {
        toolbox_tick(t, 0);
        benchmark::DoNotOptimize(t.intel.intel_alerts.data());
    }
    // Had alerts been dropped, the later passes would have walked a shorter list and the figure
    // would be too low.
    if (t.intel.intel_alerts.size() != 200) state.SkipWithError("alerts expired while measuring");
}
BENCHMARK(BM_TickWith200AlertsAndEveryFlagSet)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ApplyThumbnailCaptureOf12Frames(benchmark::State& state) {
    QThreadPool pool;
    QWidget window;
    auto toolbox = Toolbox::create(&window, bench_services(&pool));
    Toolbox& t = *toolbox;
    pool.waitForDone();
    QCoreApplication::processEvents();
    std::vector<ClientCapture> frames;
    for (std::uint32_t i = 1; i <= 12; ++i) {
        // The same client goes into the Toolbox's list and into the frame, so each picture belongs
        // to a client that is listed.
        ClientWindow client{"EVE - Pilot " + std::to_string(i), i, 100 + i, false};
        t.multibox.clients.push_back(client);
        QImage picture(640, 400, QImage::Format_RGBA8888);
        // Each frame gets its own grey, from 0x101010 for the first to 0xC0C0C0 for the twelfth.
        picture.fill(QColor::fromRgb(static_cast<QRgb>(i * 0x101010u)));
        frames.push_back({client, picture});
    }
    for (auto _ : state) {
        // The call consumes its batch, so each pass needs a new one, and making it is kept out of
        // the time.
        state.PauseTiming();
        auto batch = frames;  // pictures are shared, not copied
        state.ResumeTiming();
        apply_thumbnail_capture(t, std::move(batch));
    }
    QCoreApplication::processEvents();
}
BENCHMARK(BM_ApplyThumbnailCaptureOf12Frames)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_EmptyJobStartToCompletion(benchmark::State& state) {
    QThreadPool pool;
    QWidget window;
    auto toolbox = Toolbox::create(&window, bench_services(&pool));
    Toolbox& t = *toolbox;
    pool.waitForDone();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        // The completion writes here through a reference, so the pass must not end before it has
        // run; the wait below sees to that.
        bool done = false;
        run_toolbox_job(
            t, [] { return Result<>{}; }, [&done](Toolbox&, Result<>) { done = true; });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}
// Wall time, because the job runs on a pool thread and this thread's CPU time would leave that
// out.
BENCHMARK(BM_EmptyJobStartToCompletion)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

tools::preferences::Preferences typical_preferences() {
    tools::preferences::Preferences p;
    p.log_directory = "/home/pilot/.wine/drive_c/users/pilot/Documents/EVE/logs/Chatlogs";
    p.channel = "Intel";
    p.character = "Pilot One";
    p.origin = "Jita";
    p.endpoint = "https://api.example.org/v1";
    p.model = "gpt-4o-mini";
    p.language = "简体中文";
    return p;
}

void BM_LoadPreferences(benchmark::State& state) {
    // Saved here first, so that loading does not depend on another benchmark having run before.
    if (!tools::preferences::save_preferences(typical_preferences())) state.SkipWithError("cannot save");
    for (auto _ : state) {
        auto loaded = tools::preferences::load_preferences();
        if (!loaded) state.SkipWithError("cannot load");
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_LoadPreferences)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SavePreferencesWithFsync(benchmark::State& state) {
    const auto p = typical_preferences();
    for (auto _ : state) {
        if (!tools::preferences::save_preferences(p)) state.SkipWithError("cannot save");
    }
}
// Waiting for the disk costs hardly any CPU time, so wall time is what shows the fsyncs.
BENCHMARK(BM_SavePreferencesWithFsync)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_ToolboxNew(benchmark::State& state) {
    QThreadPool pool;
    QWidget window;
    for (auto _ : state) {
        auto toolbox = Toolbox::create(&window, bench_services(&pool));
        benchmark::DoNotOptimize(toolbox.get());
        // Teardown is not counted. The pool and the event queue are emptied here so that leftovers
        // of one Toolbox do not slow the creation of the next.
        state.PauseTiming();
        toolbox.reset();
        pool.waitForDone();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ToolboxNew)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The child of the start-up measurement: starts the application as the program does and
// prints "ready" once the first tool page is on show.
int first_page_child(int argc, char** argv) {
    QApplication app(argc, argv);
    // Has to be in place before start_app runs, so that the application picks up the fake window
    // system; the other services keep their defaults.
    tavrik::ui::toolbox::set_toolbox_services_factory([] {
        auto s = default_toolbox_services();
        s.window_system = std::make_shared<platform::fake::FakeWindowSystem>();
        return s;
    });
    // A zero timer fires once exec has started the event loop, so the application starts from
    // inside a running loop.
    QTimer::singleShot(0, &app, [] {
        tavrik::ui::start_app({.health = false, .require_system_tray = false});
        auto* window = qobject_cast<tavrik::ui::ToolsWindow*>(tavrik::ui::AppState::instance().main_window());
        for (auto* view : window->findChildren<ToolboxView*>()) {
            if (view->isVisible() && view->content() != nullptr) {
                std::printf("ready\n");
                // Standard output is a pipe here and therefore buffered, and _Exit does not flush
                // it; without this the parent would read nothing.
                std::fflush(stdout);
                std::_Exit(0);
            }
        }
        // No page was visible. Nothing has been printed, so the parent reads end of file and
        // counts the run as failed.
        std::_Exit(2);
    });
    return app.exec();
}

// Returns the milliseconds from the spawn to the child's first output, or -1 if the pipe, the
// spawn or the child failed.
double start_to_first_page_ms(const char* self) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* args[] = {const_cast<char*>(self), const_cast<char*>("--first-page"), nullptr};
    const auto start = Steady::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) return -1;
    char buffer[16] = {};
    // Waits for the child's output or its exit. The parent has already closed its own write end,
    // so a child that ends silently gives 0 here instead of a wait without end.
    const ssize_t n = ::read(out[0], buffer, sizeof buffer - 1);
    // Taken before waitpid, so the child's exit is not part of the figure.
    const auto elapsed = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return n > 0 && std::strncmp(buffer, "ready", 5) == 0 ? elapsed : -1;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A writable array, since mkdtemp puts the real name in place of the X characters.
    char folder[] = "/tmp/tavrik-toolbox-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    data_folder = folder;
    ::setenv("TAVRIK_DATA_DIR", folder, 1);
    // A child also passes through the lines above, so it works in a new data folder of its own and
    // not in the parent's.
    if (argc > 1 && std::strcmp(argv[1], "--first-page") == 0) return first_page_child(argc, argv);

    int result = 0;
    {
        QApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        std::vector<double> samples;
        // posix_spawn does not search PATH, so the program has to be started by a path that
        // argv[0] repeats.
        for (int i = 0; i < 10; ++i) samples.push_back(start_to_first_page_ms(argv[0]));
        std::sort(samples.begin(), samples.end());
        // A failed run is -1 and sorts to the front, so looking at the first sample covers all
        // ten.
        if (samples.front() < 0) {
            std::fprintf(stderr, "start to first tool page: a run failed\n");
            result = 1;
        } else {
            std::printf("start to first tool page (offscreen, 10 runs): median %.1f ms, min %.1f ms, max %.1f ms\n",
                        (samples[4] + samples[5]) / 2, samples.front(), samples.back());
        }
    }
    std::error_code ec;
    // By now the QApplication has gone out of scope. The error_code form keeps a failed removal
    // from throwing and losing the result.
    std::filesystem::remove_all(data_folder, ec);
    return result;
}

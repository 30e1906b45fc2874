// Measurements of the local warning on a private Xvfb with openbox and a 1920 x 1080
// fake client showing the rendered member list and a keyword line:
//
// - one whole ocr_scan_job (one capture, icon search, Lanczos, two recognitions) with
//   8 and 20 rows, on one thread (median of the repetitions): a tab's first scan;
// - the same job repeated with the tab's cache on an unchanged 20-row list, and on one
//   where one row changed since the last scan;
// - a recognition thread's first recognition, engine start included;
// - the icon search and classify_marker of every row of the 220 x 168 list;
// - with 8 tabs monitoring every 10 s, the processor time of this process between
//   scans and how many of its threads run then.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/clock.h"
#include "member_list.h"
#include "platform/ocr.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/local_warning/page.h"
#include "tools/local_warning/personnel/capture.h"
#include "tools/local_warning/personnel/marker.h"
#include "tools/local_warning/runtime.h"
#include "x11/fake_client.h"
#include "x11/x_server.h"

namespace {

using namespace tavrik;
namespace lw = tavrik::tools::local_warning;
using SteadyClock = std::chrono::steady_clock;

// Where the list and the keyword line sit in the client picture. client_picture() draws at these
// places and request() scans them, so both must use the same constants.
constexpr int kListX = 1500, kListY = 240, kKeywordX = 80, kKeywordY = 900;

// Owns the fake client's process, so the window id is good only while this object lives. Each
// benchmark keeps it in a local for its whole run.
struct Client {
    std::unique_ptr<test::FakeClient> process;
    std::uint32_t window = 0;
    std::uint32_t list_height = 0;
};

// Set in main before the first benchmark and reset at its end. client_picture() uses it without a
// check, so it cannot be called outside that span.
std::unique_ptr<test::TempDir> pictures;

// A picture of the whole client showing `rows` in the list, written as a file the fake
// client can show.
std::string client_picture(const std::string& name, const std::vector<test::ListRow>& rows) {
    const QImage list = test::render_member_list(rows);
    // The 240 x 24 size is repeated in request() as the keyword region; the two have to change
    // together.
    const QImage keyword = test::render_text_line("Scout: CLS gate camp", test::kKeywordText, 240, 24);
    const QImage picture = test::render_client(1920, 1080, list, kListX, kListY, keyword, kKeywordX, kKeywordY);
    const std::string file = (*pictures / (name + ".ppm")).string();
    // Without its picture no benchmark can measure anything, so the whole program ends here
    // instead of one run being skipped.
    if (!test::write_ppm(picture, file)) std::exit(1);
    return file;
}

Client start_client(const std::string& title, std::size_t rows) {
    // Drops the six characters "EVE - " to get the file name, so "EVE - Idle" gives "Idle". A
    // title shorter than that makes substr throw.
    const std::string file = client_picture(title.substr(6), test::fixture_rows(rows));
    auto started = test::FakeClient::start({.title = title, .width = 1920, .height = 1080});
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().full_text().c_str());
        std::exit(1);
    }
    // 20 pixels a row and 8 for the margins: 168 for 8 rows, 408 for 20. request() takes this as
    // the height of the list region.
    Client client{std::move(*started), 0, std::uint32_t(8 + 20 * rows)};  // the rendered list's height
    if (!client.process->command("picture " + file + " 0 0")) std::exit(1);
    client.window = client.process->window();
    return client;
}

// Hands over the function that creates an engine, not an engine, so that each thread doing
// recognition can make its own.
lw::RecognitionContext context() { return {platform::window_system(), platform::create_ocr_engine}; }

// Leaves the cache unset, so a scan with this request does the full recognition. The benchmarks of
// repeated scans add a cache themselves.
lw::ScanRequest request(const Client& client) {
    lw::ScanRequest r;
    r.roi = lw::Region{kListX, kListY, 220, client.list_height};
    r.keyword_roi = lw::Region{kKeywordX, kKeywordY, 240, 24};
    r.frame_size = lw::FrameSize{1920, 1080};
    r.window = client.window;
    return r;
}

void BM_ScanJob(benchmark::State& state) {
    const Client client = start_client("EVE - Bench" + std::to_string(state.range(0)), std::size_t(state.range(0)));
    const auto ctx = context();
    const auto req = request(client);
    auto warm = lw::ocr_scan_job(ctx, req);  // this thread's engine is made here
    // Reads the list once and checks the row count before timing, so a scan that misses rows is
    // reported as an error and not as a good time.
    if (!warm || warm->personnel->rows.size() != std::size_t(state.range(0))) {
        state.SkipWithError(warm ? "wrong row count" : warm.error().full_text().c_str());
        return;
    }
    for (auto _ : state) {
        auto scan = lw::ocr_scan_job(ctx, req);
        benchmark::DoNotOptimize(scan);
    }
    state.counters["rows"] = double(warm->personnel->rows.size());
}
BENCHMARK(BM_ScanJob)->Arg(8)->Arg(20)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// A tab's repeated scan: the list unchanged since the tab's last scan.
void BM_ScanJobUnchanged(benchmark::State& state) {
    const std::size_t rows = std::size_t(state.range(0));
    const Client client = start_client("EVE - Unchanged" + std::to_string(rows), rows);
    const auto ctx = context();
    auto req = request(client);
    // The request holds the cache by shared pointer, so every scan made with `req` works on the
    // same one. The scan below fills it and also creates the engine, both outside the timed loop.
    req.cache = std::make_shared<lw::RecognitionCache>();
    auto first = lw::ocr_scan_job(ctx, req);
    if (!first || first->personnel->rows.size() != rows) {
        state.SkipWithError(first ? "wrong row count" : first.error().full_text().c_str());
        return;
    }
    for (auto _ : state) {
        auto scan = lw::ocr_scan_job(ctx, req);
        // A cached scan must give the same rows as the first full one; otherwise the run is marked
        // as failed, since a quick but different answer is no result.
        if (!scan || scan->personnel->rows != first->personnel->rows) state.SkipWithError("another reading");
        benchmark::DoNotOptimize(scan);
    }
}
BENCHMARK(BM_ScanJobUnchanged)->Arg(20)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// A tab's repeated scan where one row differs from the last scan: the list switches
// between two pictures whose fourth pilot has another name.
void BM_ScanJobOneRowChanged(benchmark::State& state) {
    const std::size_t rows = std::size_t(state.range(0));
    const std::string name = "OneRowChanged" + std::to_string(rows);
    Client client = start_client("EVE - " + name, rows);
    auto other_rows = test::fixture_rows(rows);
    // Index 3 is the fourth row, so the benchmark needs an argument of at least 4. The check in
    // the loop looks at the same index.
    other_rows[3].name = "Quinn Harlow";
    // The first picture gets the name start_client() already used, so it rewrites that file with
    // the same rows; the second has a "b" appended.
    const std::string pictures_of[2] = {client_picture(name, test::fixture_rows(rows)),
                                        client_picture(name + "b", other_rows)};
    const auto ctx = context();
    auto req = request(client);
    req.cache = std::make_shared<lw::RecognitionCache>();
    // Fills the cache from the picture on show, which is the unchanged one, and makes the engine,
    // so that the first timed scan already meets one changed row.
    if (!lw::ocr_scan_job(ctx, req)) {
        state.SkipWithError("first scan failed");
        return;
    }
    // 0 stands for the picture already on screen. The loop flips it before each scan, so every
    // scan sees the other picture than the one before: 1, 0, 1 and so on.
    int shown = 0;
    for (auto _ : state) {
        // Switching the picture involves another process and is not part of a scan, so the clock
        // stands still until it is done.
        state.PauseTiming();
        shown = 1 - shown;
        const bool switched = client.process->command("picture " + pictures_of[shown] + " 0 0").has_value();
        state.ResumeTiming();
        auto scan = lw::ocr_scan_job(ctx, req);
        // Confirms that the new name was really read; a scan that returned the old row from the
        // cache would fail here. at() throws if fewer than four rows were found.
        if (!switched || !scan || scan->personnel->rows.at(3).name != (shown == 1 ? "Quinn Harlow" : "Nyx Corvin")) {
            state.SkipWithError("the changed row was not read");
            // SkipWithError does not leave the loop by itself, so the break is what stops further
            // scans.
            break;
        }
        benchmark::DoNotOptimize(scan);
    }
}
BENCHMARK(BM_ScanJobOneRowChanged)->Arg(20)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Times only the capture of the window, without any recognition, so its share of a whole scan job
// can be judged.
void BM_Capture(benchmark::State& state) {
    const Client client = start_client("EVE - Capture", 8);
    auto windows = platform::window_system();
    for (auto _ : state) {
        auto frame = lw::capture_eve_window(*windows, client.window);
        if (!frame) state.SkipWithError(frame.error().full_text().c_str());
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MemberListRecognition(benchmark::State& state) {
    // The list is drawn straight into memory, so no window or capture is involved, and the region
    // passed on is the whole frame. The first recognition is made outside the loop, which keeps
    // the engine's start out of the times.
    const lw::Frame frame = test::to_frame(test::render_member_list(test::fixture_rows(std::size_t(state.range(0)))));
    (void)lw::recognize_personnel(frame, {0, 0, frame.width, frame.height}, platform::create_ocr_engine);
    for (auto _ : state) {
        auto rows = lw::recognize_personnel(frame, {0, 0, frame.width, frame.height}, platform::create_ocr_engine);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_MemberListRecognition)
    ->Arg(8)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_FirstRecognitionOfAThread(benchmark::State& state) {
    const lw::Frame frame = test::to_frame(test::render_member_list(test::fixture_rows()));
    for (auto _ : state) {
        // A new thread for every iteration has no engine yet, so each recognition has to start
        // one. Creating and joining the thread is included. The work is not on the benchmark's own
        // thread, so the wall time is the figure to read, not the CPU column.
        std::thread([&] {
            auto rows = lw::recognize_personnel(frame, {0, 0, frame.width, frame.height}, platform::create_ocr_engine);
            benchmark::DoNotOptimize(rows);
        }).join();
    }
}
BENCHMARK(BM_FirstRecognitionOfAThread)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

void BM_IconSearchAndClassify(benchmark::State& state) {
    const lw::Frame frame = test::to_frame(test::render_member_list(test::fixture_rows()));
    for (auto _ : state) {
        const lw::IconSearch search = lw::find_icon_column(frame);
        for (int row = 0; row < 8; ++row) {
            // Rows are 20 pixels high below a margin of 4, and the centre is 10 further down: 14
            // for row 0, 154 for row 7. The band classified is 6 pixels to each side, so 8 to 20
            // for row 0.
            const double centre = 4 + 20 * row + 10;
            auto marker =
                lw::classify_marker(frame, centre - 6, centre + 6, search.column->min_x, search.column->max_x);
            benchmark::DoNotOptimize(marker);
        }
    }
}
BENCHMARK(BM_IconSearchAndClassify)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// User and system time of all threads of the process together, with microseconds turned into
// fractions of a second. Only the difference between two calls is used.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Threads of this process in the running state now (the caller itself excluded).
int running_threads() {
    int running = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    // The calling thread is running while it reads these files, so it would always count itself;
    // its id is left out for that reason.
    const std::string self = std::to_string(gettid());
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == self) continue;
        std::ifstream in("/proc/self/task/" + name + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The thread's name stands in parentheses and may itself contain spaces or a closing
        // parenthesis, so the last one in the line is taken. The state letter follows after one
        // space: in "12 (a) b) R 1" it is the R. A thread that ended in the meantime gives an
        // empty text and is passed over.
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'R') ++running;
    }
    closedir(dir);
    return running;
}

// Eight tabs monitor the client every 10 s; between scans the process should rest.
void idle_load() {
    const Client client = start_client("EVE - Idle", 8);
    // The page's data goes to a temporary folder, so the run does not depend on settings left by
    // earlier ones.
    test::TempDir data_dir;
    lw::Data::Options options;
    options.data_dir = data_dir.path();
    // The services keep a plain pointer to this object. It is declared before the page and so is
    // destroyed after it.
    lw::Data data(options);
    data.set_windows({{"EVE - Idle", client.window}});
    lw::PageServices services;
    services.data = &data;
    services.recognition = context();
    // Replaces speech with a function that does nothing and reports success, so an alarm raised by
    // the keyword or the list makes no sound and costs almost nothing.
    services.alarms.speak = [](std::string_view, std::uint16_t, bool) -> Result<> { return {}; };
    lw::OcrPage page(std::move(services));
    // Adds seven tabs, while the loop below uses indexes 0 to 7: the page is expected to start
    // with one tab of its own.
    for (int i = 1; i < 8; ++i) page.on_add_tab();
    for (std::size_t i = 0; i < 8; ++i) {
        lw::OcrTab& tab = page.tab_at(i);
        tab.title = "EVE - Idle";
        tab.roi = lw::Region{kListX, kListY, 220, client.list_height};
        tab.keyword_roi = lw::Region{kKeywordX, kKeywordY, 240, 24};
        tab.keyword_text = "CLS";
        // Carries only the frame's size and no pixels; the size is the same 1920 x 1080 that the
        // client window has.
        tab.frame = lw::FrameImage{{}, 1920, 1080};
        // Toggling takes no index, so the tab has to be selected first; without this line the same
        // tab would be switched on and off again.
        page.on_select_tab(i);
        page.on_toggle_monitoring();
    }
    const auto scans_started = SteadyClock::now();
    // Waits up to 9 s until no tab is busy. If that does not happen the measurement still goes on,
    // and the report says "NOT done".
    const bool settled = test::wait_until(
        [&] {
            return std::none_of(page.tabs().begin(), page.tabs().end(), [](const lw::OcrTab& t) { return t.busy; });
        },
        9000);
    const double scan_seconds = std::chrono::duration<double>(SteadyClock::now() - scans_started).count();
    // Rest in the event loop (as the program does) and look at the threads now and then.
    auto rest = [](int ms) {
        // Sleeping would block this thread's timers and the events queued for it. An event loop
        // ended by a one-shot timer keeps them going for the given time.
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // A short pause so that the tail of the first scans does not fall into the measured span.
    rest(300);
    const double cpu_before = cpu_seconds();
    const auto wall_before = SteadyClock::now();
    int running_samples = 0, samples = 0, most_running = 0;
    // The first scans, the pause and these 6 s must together stay below the 10 s interval for the
    // span to lie between two rounds of scans. The printed scan time shows whether they did.
    while (SteadyClock::now() - wall_before < std::chrono::seconds(6)) {
        rest(250);
        const int running = running_threads();
        most_running = std::max(most_running, running);
        // Counts samples, not threads: a sample with three running threads adds 1. A result of -1,
        // when the thread list cannot be opened, adds nothing here but still counts as a sample.
        running_samples += running > 0;
        ++samples;
    }
    const double wall = std::chrono::duration<double>(SteadyClock::now() - wall_before).count();
    // Includes the cost of the sampling itself, which reads a file for each thread four times a
    // second at most.
    const double cpu = cpu_seconds() - cpu_before;
    std::printf("\nidle with 8 tabs monitoring every 10 s: first scans of all tabs %s in %.2f s (%zu rows each)\n",
                settled ? "done" : "NOT done", scan_seconds, page.tabs()[0].rows.size());
    // Processor time divided by the measured wall time, which can run slightly past 6 s: 0.006 s
    // over 6.0 s prints as 0.100%.
    std::printf(
        "between scans: %.3f%% of one core over %.1f s; samples with another thread running: %d of %d "
        "(most at once: %d)\n",
        100.0 * cpu / wall, wall, running_samples, samples, most_running);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform in this constructor, so the variable has to be set before it. The
    // object must exist before any text is drawn and before idle_load() runs an event loop.
    QGuiApplication app(argc, argv);
    // The screen is larger than the 1920 x 1080 client, so the window fits on it whole. `started`
    // owns the server and keeps it up until main returns.
    auto started = test::XServer::start({.window_manager = true, .width = 2560, .height = 1600});
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().full_text().c_str());
        return 1;
    }
    pictures = std::make_unique<test::TempDir>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Not a registered benchmark, so it runs once after the others whatever filter is given, and
    // prints its own lines.
    idle_load();
    benchmark::Shutdown();
    // Released here, while main is still running, and not left to the destruction of globals after
    // it.
    pictures.reset();
    return 0;
}

// Channel intel's hot paths. Run: build/bench/intel/tavrik_intel_bench
// Medians are the figures to read.
//  - Poll: one chat-log poll (the scan and the Local tracking) of a folder of 20,000 logs,
//    4,000 of them Local logs: cold (fresh caches, the first poll) and steady (nothing changed).
//  - ReportToAlert: a report line appended to the intel channel's log, then the poll that
//    turns it into an alert (scan, Local tracking, listening) with its route asked of the
//    loopback game API over HTTPS (ReportToAlert/Loopback), or of a stand-in in the process.
//  - Match: a 60-byte report against every known-space name (5,432) and with the wormholes
//    (8,036), through the name index and by testing every name.

#include <benchmark/benchmark.h>

#include "chat_log_files.h"
#include "fake_game_api.h"
#include "game_api_server.h"
#include "support/temp_dir.h"
#include "tools/channels/listening.h"
#include "tools/channels/web_game_api.h"
#include "tools/logs/chat_log_scan.h"
#include "tools/logs/local_systems.h"
#include "tools/logs/text.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::tools;

constexpr int kFiles = 20000;
constexpr int kLocalLogs = 4000;
constexpr std::int64_t kT0 = 1704164645;

// The folder, made once per run.
struct Folder {
    test::TempDir dir;
    fs::path intel = dir / "Intel_20240102_030405_1.txt";
    Folder() {
        const auto& systems = test::universe().known;
        for (int i = 0; i < kFiles; ++i) {
            const bool local = i < kLocalLogs;
            const std::string listener = "Pilot " + std::to_string(i % 50);
            std::vector<std::string> lines;
            for (int k = 0; k < 12; ++k) {
                const auto& system = systems[static_cast<std::size_t>(i * 7 + k) % systems.size()].name;
                lines.push_back(local
                                    ? test::log_line(kT0 + i + k, "EVE System", "Channel changed to Local : " + system)
                                    : test::log_line(kT0 + i + k, "Someone", "o7 " + system + " fleet forming"));
            }
            const std::string name =
                local ? "Local_" + std::to_string(i) + ".txt" : "Corp_" + std::to_string(i) + ".txt";
            test::write_game_log(dir / name, local ? "Local" : "Corp", listener, lines, kT0 + i);
        }
        test::write_game_log(intel, "Intel", "Pilot 1", {test::log_line(kT0, "Scout", "quiet")}, kT0 + kFiles + 10);
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

void poll(logs::ChatLogCache& chat, logs::LocalLogCache& local, const fs::path& dir) {
    auto messages = logs::scan_chat_logs(chat, dir);
    if (!messages) throw std::runtime_error(messages.error().full_text());
    auto systems = logs::track_local_systems(local, dir);
    benchmark::DoNotOptimize(systems);
}

void BM_PollCold(benchmark::State& state) {
    auto& f = folder();
    for (auto _ : state) {
        logs::ChatLogCache chat;
        logs::LocalLogCache local;
        poll(chat, local, f.dir.path());
        state.PauseTiming();
        {  // the caches' release is not part of the poll
            auto drop_chat = std::move(chat);
            auto drop_local = std::move(local);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PollCold)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

void BM_PollSteady(benchmark::State& state) {
    auto& f = folder();
    logs::ChatLogCache chat;
    logs::LocalLogCache local;
    poll(chat, local, f.dir.path());
    for (auto _ : state) poll(chat, local, f.dir.path());
    state.counters["full_listings"] = static_cast<double>(chat.folder.full_listings());
}
BENCHMARK(BM_PollSteady)->Unit(benchmark::kMicrosecond)->Repetitions(10);

channels::UtcTime& report_clock() {
    static channels::UtcTime now{std::chrono::seconds{kT0 + 2 * kFiles}};
    return now;
}

// The loopback game API, started once.
struct LoopbackApi {
    test::TempDir pki;
    std::unique_ptr<test::LoopbackServer> server = test::start_game_api_server(pki.path());
    channels::WebGameApi api{{.base_url = server->base_url(), .ca_file = server->ca_file()}};
};

template <bool kLoopback>
void BM_ReportToAlert(benchmark::State& state) {
    auto& f = folder();
    logs::ChatLogCache chat;
    logs::LocalLogCache local;
    static LoopbackApi* loopback = kLoopback ? new LoopbackApi : nullptr;
    test::FakeGameApi fake;
    channels::GameApi& api = kLoopback ? static_cast<channels::GameApi&>(loopback->api) : fake;
    // Time goes on across the repetitions and benchmarks, so every report is the newest.
    channels::UtcTime& now = report_clock();
    now += std::chrono::seconds{200};
    auto monitor = *channels::start_channel_listening({"Intel", "Pilot 1", ""}, now);
    {
        auto messages = logs::scan_chat_logs(chat, f.dir.path());
        auto systems = logs::track_local_systems(local, f.dir.path());
        channels::build_message_baseline(monitor, *messages, now);
        // The directory is loaded once per listening; it is not part of a report's poll.
        monitor.directory = *channels::load_solar_systems(api);
    }
    const auto& known = test::universe().known;
    std::size_t next = 0;
    std::size_t alerts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        now += std::chrono::seconds{1};
        const auto& system = known[(next++ * 37) % known.size()].name;
        test::write_bytes(
            f.intel,
            test::utf16_bytes(
                test::log_line(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(),
                               "Scout", system + " +1 nv") +
                    "\r\n",
                false, false),
            true);
        state.ResumeTiming();
        auto messages = logs::scan_chat_logs(chat, f.dir.path());
        auto systems = logs::track_local_systems(local, f.dir.path());
        auto raised = channels::process_intel_messages(monitor, *messages, systems, now, api);
        alerts += raised ? raised->size() : 0;
    }
    state.counters["alerts_per_poll"] = static_cast<double>(alerts) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReportToAlert<false>)
    ->Name("BM_ReportToAlert/InProcess")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50)
    ->Repetitions(5);
BENCHMARK(BM_ReportToAlert<true>)
    ->Name("BM_ReportToAlert/Loopback")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50)
    ->Repetitions(5);

const std::string kReport = logs::ascii_lower("gate camp on 1DQ1-A outbound, 3 reds + nv, watch the sun pls");

template <bool kWithWormholes>
const channels::SolarSystemDirectory& directory() {
    static const channels::SolarSystemDirectory d(kWithWormholes ? test::universe().all() : test::universe().known);
    return d;
}

template <bool kWithWormholes>
void BM_MatchIndex(benchmark::State& state) {
    const auto& d = directory<kWithWormholes>();
    for (auto _ : state) benchmark::DoNotOptimize(d.match(kReport));
    state.counters["names"] = static_cast<double>(d.size());
    state.counters["report_bytes"] = static_cast<double>(kReport.size());
}
BENCHMARK(BM_MatchIndex<false>)->Name("BM_MatchIndex/5432")->Unit(benchmark::kNanosecond)->Repetitions(10);
BENCHMARK(BM_MatchIndex<true>)->Name("BM_MatchIndex/8036")->Unit(benchmark::kNanosecond)->Repetitions(10);

template <bool kWithWormholes>
void BM_MatchEveryName(benchmark::State& state) {
    std::vector<std::string> keys;
    for (const auto& s : kWithWormholes ? test::universe().all() : test::universe().known)
        keys.push_back(logs::ascii_lower(s.name));
    for (auto _ : state) {
        const std::string* best = nullptr;
        for (const auto& key : keys) {
            if (channels::contains_system_name(kReport, key) && (!best || key.size() > best->size())) best = &key;
        }
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_MatchEveryName<false>)->Name("BM_MatchEveryName/5432")->Unit(benchmark::kNanosecond)->Repetitions(10);
BENCHMARK(BM_MatchEveryName<true>)->Name("BM_MatchEveryName/8036")->Unit(benchmark::kNanosecond)->Repetitions(10);

}  // namespace

BENCHMARK_MAIN();

// The updater's costs. Run: build/bench/updates/tavrik_updates_bench
// Medians are the figures to read (each benchmark repeats and reports mean, median, stddev).
//   Verify50MiBBundle   the signed manifest checked, then the 50 MiB bundle hashed from the disk
//                       (streamed SHA-256) and compared with it, as the installer does first.
//   CheckMode           one check in check mode against the loopback server: a new client, TLS,
//                       the manifest fetched and verified (CPU time of this process).
//   Download50MiB       the bundle download: TLS, streamed SHA-256, written and flushed (CPU time
//                       of this process; the server is another process).
//   HostileManifest1MiB an unsigned 1 MiB latest.json of 349,000 empty objects, refused (the
//                       JSON reader is read before the signature is looked at).
//   Install50MiB200     install_staged_update of a 50 MiB, 200-file bundle whose new version
//                       confirms at once (wall time); the counter fsync_share is the part of it
//                       spent in fsync.
//   StartDecision/0     what a start decides about updates before anything is shown, with
//                       nothing unfinished (wall time);
//   StartDecision/1     the same while another folder's version waits for its health run: the
//                       start lists the marks and compares its own 200-file bundle.json with them.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/files.h"
#include "loopback_server.h"
#include "release.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "update_world.h"
#include "updates/bundle.h"
#include "updates/check.h"
#include "updates/constants.h"
#include "updates/download.h"
#include "updates/install.h"
#include "updates/manifest.h"
#include "updates/marks.h"
#include "updates/source.h"
#include "updates/start.h"

namespace fs = std::filesystem;
namespace release = tavrik::test::release;
using namespace tavrik::updates;

// Every fsync of this process, timed (the program's own calls resolve to this definition).
static std::atomic<long long> fsync_nanoseconds{0};
extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    const auto start = std::chrono::steady_clock::now();
    const int rc = real(fd);
    fsync_nanoseconds +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    return rc;
}

namespace {

constexpr std::uint64_t kBundleSize = 50ull << 20;

std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    return bytes;
}

// A user's machine with an update server offering 1.1.0: a bundle of 200 files, 50 MiB.
struct Fixture {
    tavrik::test::TempDir dir;
    release::UpdateWorld world{dir.path(), TAVRIK_FAKE_UPDATE};
    tavrik::test::ScopedEnv data{"TAVRIK_DATA_DIR", world.data.string()};
    std::unique_ptr<tavrik::test::LoopbackServer> server;
    fs::path zip;
    std::string manifest_text;
    Manifest manifest;
    UpdateSettings settings;

    Fixture() {
        if (!world.make_installation()) std::abort();
        release::NewVersion version;
        version.files.clear();
        for (int i = 0; i < 199; ++i) {
            version.files["lib/part-" + std::to_string(i) + ".bin"] = random_bytes(kBundleSize / 200, i);
        }
        auto published = world.publish(version);
        if (!published) std::abort();
        zip = *published;
        manifest_text = tavrik::test::read_text(world.server_root / manifest_reference());
        tavrik::test::LoopbackServer::Options options;
        options.root = world.server_root;
        options.lifetime_seconds = 3600;
        auto started = tavrik::test::LoopbackServer::start(options);
        if (!started) std::abort();
        server = std::move(*started);
        settings = world.settings(server->base_url(), server->ca_file());
        manifest = verify_signed_manifest(manifest_text, settings.public_key_hex).value();
        // A staged copy of the package for the installation benchmark.
        fs::create_directories(dir.path() / "staged");
        fs::copy_file(zip, dir.path() / "staged" / "bundle.zip");
        tavrik::test::write_text(dir.path() / "staged" / "latest.json", manifest_text);
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

void BM_Verify50MiBBundle(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto manifest = verify_signed_manifest(f.manifest_text, f.settings.public_key_hex);
        auto digest = hash_file_limited(f.zip, kBundleZipLimit);
        const Asset* asset = platform_asset(*manifest);
        if (!digest || digest->size != asset->size || digest->sha256 != asset->sha256) state.SkipWithError("mismatch");
    }
}
BENCHMARK(BM_Verify50MiBBundle)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_HostileManifest1MiB(benchmark::State& state) {
    std::string text = "{\"payload\":\"\",\"signature\":\"\",\"x\":[{}";
    while (text.size() + 4 < kManifestLimit) text += ",{}";
    text += "]}";
    for (auto _ : state) {
        auto manifest = verify_signed_manifest(text, std::string(64, '0'));
        if (manifest) state.SkipWithError("accepted");
    }
}
BENCHMARK(BM_HostileManifest1MiB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CheckMode(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto report = run_update_check(false, f.settings);
        if (!report.outcome || !std::holds_alternative<Available>(*report.outcome)) state.SkipWithError("check failed");
    }
}
BENCHMARK(BM_CheckMode)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void BM_Download50MiB(benchmark::State& state) {
    auto& f = fixture();
    const fs::path folder = f.dir.path() / "downloading";
    fs::create_directories(folder);
    auto client = make_update_client(f.settings).value();
    const BaseUrl base = update_base_url(f.settings).value();
    for (auto _ : state) {
        auto downloaded = download_update_bundle(client, f.settings, base, f.manifest, folder);
        if (!downloaded) state.SkipWithError(downloaded.error().full_text().c_str());
    }
}
BENCHMARK(BM_Download50MiB)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_Install50MiB200Files(benchmark::State& state) {
    auto& f = fixture();
    long long fsync_total = 0;
    double wall_total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(f.world.install);
        if (!f.world.make_installation()) std::abort();
        fs::remove_all(f.world.pending);
        fs::copy(f.dir.path() / "staged", f.world.pending, fs::copy_options::recursive);
        ::sync();
        fsync_nanoseconds = 0;
        const auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        auto installed = install_staged_update(
            {f.world.pending, f.world.install, 0, f.world.updates, f.settings.public_key_hex, InstallTimings{}});
        state.PauseTiming();
        wall_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fsync_total += fsync_nanoseconds;
        if (!installed) state.SkipWithError(installed.error().full_text().c_str());
        state.ResumeTiming();
    }
    state.counters["fsync_share"] = wall_total > 0 ? fsync_total / 1e9 / wall_total : 0;
}
BENCHMARK(BM_Install50MiB200Files)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_StartDecision(benchmark::State& state) {
    tavrik::test::TempDir dir;
    release::UpdateWorld world{dir.path(), TAVRIK_FAKE_UPDATE};
    tavrik::test::ScopedEnv data{"TAVRIK_DATA_DIR", world.data.string()};
    if (!world.make_installation()) std::abort();
    // The installed manifest as large as a real one.
    std::string files;
    for (int i = 0; i < 200; ++i) {
        files += std::string(i == 0 ? "" : ",") + R"({"path":"lib/part-)" + std::to_string(i) + R"(.bin","sha256":")" +
                 std::string(64, 'a') + R"(","size":1})";
    }
    tavrik::test::write_text(world.install / "bundle.json",
                             R"({"schema":1,"version":"1.0.0","target":"x86_64-unknown-linux-gnu",)"
                             R"("entry":"Tavrik-Tools","files":[)" +
                                 files + "]}");
    if (state.range(0) == 1) {
        const fs::path other = world.root / "other" / "Tavrik-Tools";
        fs::create_directories(other);
        if (!write_unchecked_mark(
                world.updates,
                {other, "1.0.0", "1.1.0", "0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b", {std::string(64, 'b'), 7}})) {
            std::abort();
        }
    }
    const UpdateSettings settings = world.settings();
    for (auto _ : state) {
        if (plan_start(settings).kind != StartPlan::Kind::Run) state.SkipWithError("the start did not run");
    }
}
BENCHMARK(BM_StartDecision)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

// The updater's costs. Run: build/bench/updates/tavrik_updates_bench
// Medians are the figures to read (each benchmark repeats and reports mean, median, stddev).
//   Verify50MiBBundle: the signed manifest checked, then the 50 MiB bundle hashed from the
//   disk (streamed SHA-256) and compared with it, as the installer does before unpacking.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "release.h"
#include "updates/bundle.h"
#include "updates/constants.h"
#include "updates/manifest.h"

namespace fs = std::filesystem;
namespace release = tavrik::test::release;
using namespace tavrik::updates;

namespace {

constexpr std::uint64_t kBundleSize = 50ull << 20;

struct Fixture {
    fs::path dir;
    fs::path zip;
    release::KeyPair key = release::make_key_pair();
    std::string manifest;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "tavrik-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        zip = dir / "bundle.zip";
        std::ofstream out(zip, std::ios::binary);
        std::mt19937_64 random(1);
        std::string block(1 << 20, '\0');
        for (std::uint64_t written = 0; written < kBundleSize; written += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const std::uint64_t v = random();
                std::memcpy(block.data() + i, &v, 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        out.close();
        auto digest = release::digest_file(zip).value();
        manifest = release::signed_manifest(release::manifest_payload("1.1.0", digest.sha256, digest.size).dump(), key);
    }
    ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Verify50MiBBundle(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto manifest = verify_signed_manifest(f.manifest, f.key.public_hex());
        auto digest = hash_file_limited(f.zip, kBundleZipLimit);
        const Asset* asset = platform_asset(*manifest);
        if (!digest || digest->size != asset->size || digest->sha256 != asset->sha256) state.SkipWithError("mismatch");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBundleSize));
}
BENCHMARK(BM_Verify50MiBBundle)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

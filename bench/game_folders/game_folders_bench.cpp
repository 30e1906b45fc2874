// Finding the game's prefixes in a fake home with three Steam libraries (the native
// root and two listed in its libraryfolders.vdf), 20 compatdata folders among them,
// a Flatpak root, ~/.steam/steam linked to the native root and a ~/.wine.
// Run: build/bench/game_folders/tavrik_game_folders_bench
// The figure to read is the median of wall time; the target is under 2 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/linux_game_folders.h"

namespace fs = std::filesystem;
using namespace tavrik::platform;

namespace {

void make_prefix(const fs::path& root, const std::string& user) {
    fs::create_directories(root / "drive_c" / "users" / "Public");
    fs::create_directories(root / "drive_c" / "users" / user / "Documents");
    fs::create_directories(root / "drive_c" / "users" / user / "AppData" / "Local");
}

struct FakeHome {
    fs::path base;
    FakeHome() {
        std::string pattern = (fs::temp_directory_path() / "tavrik-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base = pattern;
        const fs::path home = base / "home";
        const fs::path native = home / ".local/share/Steam";
        const fs::path libraries[] = {native, base / "disk2/SteamLibrary", base / "disk3/SteamLibrary"};
        int app = 100;
        for (const fs::path& library : libraries) {
            for (int i = 0; i < 6; ++i) make_prefix(library / "steamapps/compatdata" / std::to_string(app++) / "pfx", "steamuser");
        }
        make_prefix(libraries[1] / "steamapps/compatdata/8500/pfx", "steamuser");
        make_prefix(libraries[2] / "steamapps/compatdata/8500/pfx", "steamuser");  // 20 in all
        std::ofstream list(native / "steamapps/libraryfolders.vdf");
        list << "\"libraryfolders\"\n{\n";
        for (int i = 0; i < 3; ++i) {
            list << "\t\"" << i << "\"\n\t{\n\t\t\"path\"\t\t\"" << libraries[i].string()
                 << "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"4242424242\"\n\t\t\"totalsize\"\t\t\"0\"\n"
                 << "\t\t\"apps\"\n\t\t{\n\t\t\t\"8500\"\t\t\"30000000\"\n\t\t\t\"228980\"\t\t\"200000\"\n\t\t}\n\t}\n";
        }
        list << "}\n";
        list.close();
        fs::create_directories(home / ".steam");
        fs::create_directory_symlink(native, home / ".steam/steam");
        fs::create_directories(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps");
        make_prefix(home / ".wine", "alice");
    }
    ~FakeHome() { fs::remove_all(base); }
};

void BM_FindPrefixes(benchmark::State& state) {
    static const FakeHome home;
    const linux_layer::LinuxGameFolders folders({home.base / "home", std::nullopt, "alice", std::nullopt});
    if (folders.prefixes().size() != 3) std::abort();
    for (auto _ : state) {
        auto prefixes = folders.prefixes();
        benchmark::DoNotOptimize(prefixes);
    }
}

}  // namespace

BENCHMARK(BM_FindPrefixes)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();

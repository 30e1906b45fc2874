// copy_profile of one source to 20 targets, every category, with backups, on the local disk:
// the whole copy, the time spent in fsync (files and folders) and the number of fsync calls,
// each the median of the runs. Run:
//   build/bench/profiles/tavrik_profiles_bench [runs] [folder]
// The trees are made in the folder given (default: the system's temporary folder), which should
// lie on the disk the game's settings would.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamesettings/profile_groups.h"
#include "settings_corpus.h"
#include "tools/profiles/copy.h"

namespace fs = std::filesystem;
namespace pf = tavrik::tools::profiles;
namespace tg = tavrik::gamesettings;
using Clock = std::chrono::steady_clock;
using tavrik::Result;

namespace {

// The real file system, with its flushes timed and counted.
class TimedFileSystem final : public pf::FileSystem {
public:
    // Milliseconds summed over file and folder flushes together. It starts from zero because run
    // builds a new object for each copy.
    double sync_ms = 0;
    // Counts calls, not successes: a flush that fails is added here and its time is added to
    // sync_ms.
    int syncs = 0;

    Result<pf::FileStat> stat(const fs::path& p) override { return real().stat(p); }
    Result<pf::FileStat> stat_open(int fd) override { return real().stat_open(fd); }
    Result<fs::path> real_path(const fs::path& p) override { return real().real_path(p); }
    Result<int> open_read(const fs::path& p) override { return real().open_read(p); }
    Result<std::size_t> read(int fd, char* b, std::size_t n) override { return real().read(fd, b, n); }
    Result<int> create(const fs::path& p) override { return real().create(p); }
    Result<std::size_t> write(int fd, const char* d, std::size_t n) override { return real().write(fd, d, n); }
    Result<> set_mode(int fd, std::uint32_t m) override { return real().set_mode(fd, m); }
    Result<> sync(int fd) override {
        return timed([&] { return real().sync(fd); });
    }
    Result<> close(int fd) override { return real().close(fd); }
    Result<> rename(const fs::path& a, const fs::path& b) override { return real().rename(a, b); }
    Result<> sync_dir(const fs::path& p) override {
        return timed([&] { return real().sync_dir(p); });
    }
    Result<> remove(const fs::path& p) override { return real().remove(p); }
    Result<bool> make_dir(const fs::path& p) override { return real().make_dir(p); }
    Result<std::unique_ptr<pf::DirReader>> open_dir(const fs::path& p) override { return real().open_dir(p); }

private:
    static pf::FileSystem& real() { return pf::real_file_system(); }
    // Runs one flush and adds its duration and one call to the totals whatever the outcome. The
    // result goes back unchanged, so copy_profile sees a failure just as it would without the
    // timing.
    template <typename F>
    tavrik::Result<> timed(F f) {
        const auto start = Clock::now();
        auto r = f();
        sync_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ++syncs;
        return r;
    }
};

// The parent folders come first because an ofstream does not create them. The stream is a
// temporary, so the file is closed by the end of the statement, before the copy can read it.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Works on its own copy, so the caller's run order stays as it was. v must hold at least one
// value. For an even count the upper middle value is taken: of 1, 2, 3, 4 it gives v[2] = 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run(std::size_t file_size, int runs, const fs::path& base) {
    constexpr int kTargets = 20;
    // Settings files as the game writes them, each at least file_size bytes.
    std::vector<std::string> files;
    // Index 0 is the source and 1 to 20 are the targets, hence 21 files. They are encoded once and
    // written out again for each run.
    for (int i = 0; i <= kTargets; ++i) {
        std::size_t budget = file_size;
        std::string bytes;
        while ((bytes = tg::corpus::encode_with_sharing(tg::corpus::realistic_settings(budget, 100 + i), true)).size() <
               file_size) {
            // The encoded size can fall short of the budget, so the budget grows by the shortfall
            // plus 512. With 262144 wanted and 200000 encoded, the next try uses 262144 + 62144 +
            // 512 = 324800. The subtraction cannot wrap, as the loop runs only while the encoding
            // is too small.
            budget += file_size - bytes.size() + 512;
        }
        files.push_back(std::move(bytes));
    }
    std::vector<double> totals, syncs_ms, without, counts;
    // Every run gets a fresh tree, since a copy changes its targets and leaves backups that the
    // next run would otherwise meet.
    for (int r = 0; r < runs; ++r) {
        const fs::path root =
            base / ("tavrik-bench-" + std::to_string(::getpid()) + "-" + std::to_string(r)) / "CCP" / "EVE";
        write_file(root / "srv/settings_Default/core_char_1000.dat", files[0]);
        std::vector<std::string> targets;
        for (int i = 1; i <= kTargets; ++i) {
            // Kept relative to root, the form copy_profile is given; only write_file gets the
            // joined path.
            targets.push_back("srv/settings_Default/core_char_" + std::to_string(1000 + i) + ".dat");
            write_file(root / targets.back(), files[i]);
        }
        TimedFileSystem timed;
        // The clock starts after the tree is written, so the setup is not part of the total.
        const auto start = Clock::now();
        auto copied = pf::copy_profile(timed, root, "srv/settings_Default/core_char_1000.dat", targets,
                                       tg::all_sync_categories());
        const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!copied) {
            std::fprintf(stderr, "copy failed: %s\n", copied.error().full_text().c_str());
            std::exit(1);
        }
        totals.push_back(total);
        syncs_ms.push_back(timed.sync_ms);
        // Subtracted run by run, so the median printed need not equal the difference of the other
        // two medians. Totals 10, 20, 30 with flushes 9, 1, 5 leave 1, 19, 25: median 19, not 20 -
        // 5 = 15.
        without.push_back(total - timed.sync_ms);
        counts.push_back(timed.syncs);
        // Two levels above CCP/EVE is this run's own folder; base itself stays.
        fs::remove_all(root.parent_path().parent_path());
    }
    std::printf(
        "copy_profile %zu KiB x %d targets, %d runs: total %.1f ms, fsync %.1f ms (%d calls), "
        "without fsync %.1f ms (medians)\n",
        files[0].size() / 1024, kTargets, runs, median(totals), median(syncs_ms), static_cast<int>(median(counts)),
        median(without));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 11;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    run(256 * 1024, runs, base);
    run(1024 * 1024, runs, base);
    return 0;
}

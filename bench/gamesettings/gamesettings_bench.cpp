// The settings codec and the category merge on a 1 MiB settings file, and the crafted streams
// of the hostile tests. Run: build/bench/gamesettings/tavrik_gamesettings_bench
// Medians are the figures to read (each benchmark reports mean, median, stddev and cv).
// With --warm_heap the C library keeps freed memory instead of returning it to the system
// between runs (as a long-running program's heap mostly does), which shows the cost of the
// codec itself apart from the system's page faults.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>

#include "gamesettings/marshal.h"
#include "gamesettings/merge_flat.h"
#include "gamesettings/profile_groups.h"
#include "settings_corpus.h"

namespace tg = tavrik::gamesettings;

namespace {

// One MiB (1,048,576 bytes) is the size asked of the corpus generator. The throughput and size
// counters use the encoded strings' real sizes instead of this figure.
constexpr std::size_t kFileSize = 1 << 20;

// Members are initialised in the order they are declared, so both trees must stay above the
// strings encoded from them; moving `source` above `source_tree` would encode a tree that does not
// exist yet.
struct Files {
    tg::MarshalValue source_tree = tg::corpus::realistic_settings(kFileSize, 1);
    tg::MarshalValue target_tree = tg::corpus::realistic_settings(kFileSize, 2);
    // As the game writes them: map mode with shared strings and a checksum.
    std::string source = tg::corpus::encode_with_sharing(source_tree, true);
    std::string target = tg::corpus::encode_with_sharing(target_tree, true);
    // As this program writes them: canonical, "}" 0x01 with a checksum.
    std::string canonical = tg::marshal_encode(source_tree, {true, 1}).value();
};

const Files& files() {
    // Built on the first call and kept until exit. Every benchmark that uses it calls files()
    // before its loop, so building the corpus is never timed. All of them share this one object,
    // hence the const reference.
    static const Files f;
    return f;
}

void BM_Decode1MiB_Shared(benchmark::State& state) {
    const auto& f = files();
    for (auto _ : state) {
        auto r = tg::marshal_decode(f.source);
        // Keeps the compiler from dropping a result that nobody reads. The result dies at the end
        // of each iteration, so freeing the decoded tree is part of the measured time.
        benchmark::DoNotOptimize(r);
    }
    // Bytes over all iterations, which the library divides by the measured time to give a rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.source.size()));
    state.counters["file_bytes"] = static_cast<double>(f.source.size());
}

void BM_Decode1MiB_Canonical(benchmark::State& state) {
    const auto& f = files();
    for (auto _ : state) {
        auto r = tg::marshal_decode(f.canonical);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.canonical.size()));
    state.counters["file_bytes"] = static_cast<double>(f.canonical.size());
}

void BM_Encode1MiB(benchmark::State& state) {
    const auto& f = files();
    for (auto _ : state) {
        // The options must stay the same as those that made `f.canonical`, because the rate below
        // takes that string's length as the size of each output.
        auto r = tg::marshal_encode(f.source_tree, {true, 1});
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.canonical.size()));
}

// Decode of source and target, merge, encode, and the verifying decode and re-encode.
void BM_Merge1MiB_AllCategories(benchmark::State& state) {
    const auto& f = files();
    // Made once before the loop, so the cost of listing the categories is not in the merge time.
    const auto cats = tg::all_sync_categories();
    for (auto _ : state) {
        auto r = tg::merge_categories(f.source, f.target, cats);
        // Marks the run as failed in the report, so a merge that returns an error cannot pass for
        // a fast one. The call does not leave the loop by itself.
        if (!r) state.SkipWithError(r.error().full_text().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.counters["source_bytes"] = static_cast<double>(f.source.size());
    state.counters["target_bytes"] = static_cast<double>(f.target.size());
}

// The same merge on value trees (what the merge falls back to for unusual files).
void BM_Merge1MiB_AllCategories_Tree(benchmark::State& state) {
    const auto& f = files();
    const auto cats = tg::all_sync_categories();
    for (auto _ : state) {
        // Takes the same two files and the same categories as the benchmark above, so the two
        // times can be compared directly.
        auto r = tg::detail::merge_categories_tree(f.source, f.target, cats);
        if (!r) state.SkipWithError(r.error().full_text().c_str());
        benchmark::DoNotOptimize(r);
    }
}

void BM_Merge1MiB_Windows(benchmark::State& state) {
    const auto& f = files();
    // With one category instead of all of them, the gap to the all-categories run shows what the
    // further categories cost on the same files.
    const std::vector<tg::SyncCategory> cats = {tg::SyncCategory::Windows};
    for (auto _ : state) {
        auto r = tg::merge_categories(f.source, f.target, cats);
        if (!r) state.SkipWithError(r.error().full_text().c_str());
        benchmark::DoNotOptimize(r);
    }
}

void BM_ExpansionBomb(benchmark::State& state) {
    const std::string bomb = tg::corpus::expansion_bomb(64);
    for (auto _ : state) {
        auto r = tg::marshal_decode(bomb);
        // The test is the reverse of the merges above: an error is the expected result, and a
        // successful decode fails the run. The time measured is therefore the time to refusal.
        if (r) state.SkipWithError("the bomb decoded");
        benchmark::DoNotOptimize(r);
    }
    state.counters["input_bytes"] = static_cast<double>(bomb.size());
}

void BM_ExpansionBombMerge(benchmark::State& state) {
    const std::string bomb = tg::corpus::expansion_bomb(64);
    // Built from the same generator arguments as Files::target_tree but encoded by marshal_encode
    // with its first option off, so this target differs from `files().target` in form. It is made
    // outside the loop and is not timed.
    const std::string target = tg::marshal_encode(tg::corpus::realistic_settings(kFileSize, 2), {false, 1}).value();
    const auto cats = tg::all_sync_categories();
    for (auto _ : state) {
        auto r = tg::merge_categories(bomb, target, cats);
        if (r) state.SkipWithError("the bomb merged");
        benchmark::DoNotOptimize(r);
    }
}

// The crafted streams of up to 8 MiB: decode alone, and as the source of a merge.
const std::string& crafted(int which) {
    // All nine inputs are built together on the first call, whichever index is asked for, and stay
    // in memory until exit. Their order is the benchmark argument, so a new entry also needs a
    // name at the same place in kCraftedNames and a wider DenseRange in both registrations.
    static const std::vector<std::string> inputs = {
        tg::corpus::expansion_bomb(2000),
        tg::corpus::nested_shared(8000),
        tg::corpus::many_map_checksums(1'000'000),
        tg::corpus::none_flood(tg::MAX_SETTINGS_FILE_BYTES - 8),
        tg::corpus::none_flood(tg::kMaxDecodedNodes - 1),
        tg::corpus::string_table_flood(4'000'000),
        tg::corpus::bytes_bomb(4 << 20, 1'000'000),
        tg::corpus::lossy_name_bomb(1 << 20, 1'000'000),
        tg::corpus::deep_by_references(2'000'000),
    };
    // at() throws for an index past the end. A negative one becomes a huge unsigned number in the
    // cast and throws as well.
    return inputs.at(static_cast<std::size_t>(which));
}

// Labels by position: entry 3 names the none_flood sized from the file limit, entry 4 the one
// sized from the node limit.
const char* kCraftedNames[] = {"expansion_bomb_2000", "nested_shared_8000x998", "map_checksums_1M",
                               "none_flood_8MiB",     "none_flood_1M",          "string_table_flood_4M",
                               "bytes_bomb_4MiBx1M",  "lossy_names_1MiBx1M",    "deep_by_references_2M"};

void BM_CraftedDecode(benchmark::State& state) {
    const std::string& input = crafted(static_cast<int>(state.range(0)));
    // This array access has no range check of its own; crafted() above has already thrown for an
    // index outside 0 to 8, so the order of these two lines matters.
    state.SetLabel(kCraftedNames[state.range(0)]);
    for (auto _ : state) {
        // Success or failure is not looked at here, since only the time to reach either result is
        // wanted.
        auto r = tg::marshal_decode(input);
        benchmark::DoNotOptimize(r);
    }
    state.counters["input_bytes"] = static_cast<double>(input.size());
}

void BM_CraftedMerge(benchmark::State& state) {
    const std::string& input = crafted(static_cast<int>(state.range(0)));
    // One copy serves all nine inputs, and making it here also builds the corpus before the loop
    // starts.
    static const std::string target = files().target;
    state.SetLabel(kCraftedNames[state.range(0)]);
    const auto cats = tg::all_sync_categories();
    for (auto _ : state) {
        auto a = tg::merge_categories(input, target, cats);
        // The crafted stream is also tried as the target, so one iteration is two merges and the
        // reported time is their sum.
        auto b = tg::merge_categories(target, input, cats);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}

}  // namespace

BENCHMARK(BM_Decode1MiB_Shared)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_Decode1MiB_Canonical)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_Encode1MiB)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_Merge1MiB_AllCategories)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_Merge1MiB_AllCategories_Tree)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_Merge1MiB_Windows)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_ExpansionBomb)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_ExpansionBombMerge)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
// DenseRange includes both ends, so 0 to 8 gives nine runs. Iterations(1) stops the library from
// choosing a count itself: each repetition is one decode, and the median is taken over five.
BENCHMARK(BM_CraftedDecode)
    ->DenseRange(0, 8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CraftedMerge)
    ->DenseRange(0, 8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// A main of its own is needed because --warm_heap is unknown to the library: it has to be taken
// out of the arguments first, or the check for unrecognized arguments would end the program.
int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--warm_heap") == 0) {
            // Free memory at the top of the heap is now handed back only once it exceeds 1 GiB.
            // This happens before any benchmark runs, and so before the corpus is allocated.
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
            mallopt(M_MMAP_THRESHOLD, 1 << 30);
        } else {
            args.push_back(argv[i]);
        }
    }
    // Initialize takes the options it knows out of the list and lowers this count, so it must be a
    // variable and not `args.size()` itself.
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // Whatever is left besides the program name is a mistyped option; the program stops with 1
    // before measuring anything.
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

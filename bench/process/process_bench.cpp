// Starting /bin/cat, feeding it 1 KiB, reading the answer and reaping it: through the
// process helper, and through a bare posix_spawn/waitpid loop of the same program.
// Run: build/bench/process/tavrik_process_bench
// The figures to read are the medians of wall time; the helper's should be within
// 1 ms of the bare loop's.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/process.h"

extern char** environ;

namespace {

const std::string kInput(1024, 'x');

void BM_BarePosixSpawnCat(benchmark::State& state) {
    for (auto _ : state) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_t pid = 0;
        char* argv[] = {const_cast<char*>("/bin/cat"), nullptr};
        if (::posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv, environ) != 0) std::abort();
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (::write(in[1], kInput.data(), kInput.size()) != static_cast<ssize_t>(kInput.size())) std::abort();
        ::close(in[1]);
        std::string answer;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (answer != kInput) std::abort();
    }
}

void BM_ProcessRunCat(benchmark::State& state) {
    const tavrik::process::Command command{"/bin/cat", {}, {}, {}};
    tavrik::process::RunOptions options;
    options.input = kInput;
    options.time_limit = std::chrono::seconds(10);
    for (auto _ : state) {
        auto result = tavrik::process::run(command, options);
        if (!result || result->out != kInput || !result->status.success()) std::abort();
    }
}

}  // namespace

BENCHMARK(BM_BarePosixSpawnCat)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProcessRunCat)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();

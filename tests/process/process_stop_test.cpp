// The two ways a caller ends a run early: an output past its cap, and a cancel flag.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/process.h"
#include "probe_command.h"

namespace tavrik::process {
namespace {

using namespace std::chrono_literals;

using test::probe;

TEST(ProcessStop, OutputPastTheCapKillsTheChildWhenAsked) {
    RunOptions options;
    // The flood is 100,000,000 bytes against a cap of 1,000, far more than a pipe holds, so the
    // probe is still writing when the cap is passed. The result keeps exactly the first 1,000
    // bytes.
    options.output_cap = 1000;
    options.kill_past_cap = true;
    auto run = process::run(probe({"flood", "100000000", "0"}), options);
    ASSERT_TRUE(run) << run.error().full_text();
    EXPECT_TRUE(run->killed_past_cap);
    EXPECT_TRUE(run->out_capped);
    EXPECT_EQ(run->out.size(), 1000u);
    EXPECT_EQ(run->status.signal, SIGKILL);

    options.output_cap = 1u << 20;  // under the cap nothing changes
    auto small = process::run(probe({"flood", "1000", "0"}), options);
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->killed_past_cap);
    EXPECT_EQ(small->status.code, 0);
}

TEST(ProcessStop, CancelFlagKillsARunningChild) {
    std::atomic<bool> cancel{false};
    RunOptions options;
    options.cancel = &cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel = true;
    });
    auto run = process::run(probe({"sleeper"}), options);
    // The join comes before the checks because ASSERT_TRUE returns on failure, and destroying a
    // std::thread that is still joinable terminates the program. Left alone, the sleeper would
    // exit with code 0 after 30 s.
    canceller.join();
    ASSERT_TRUE(run) << run.error().full_text();
    EXPECT_TRUE(run->cancelled);
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->status.signal, SIGKILL);
}

}  // namespace
}  // namespace tavrik::process

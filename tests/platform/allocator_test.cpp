#include "platform/linux/allocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "core/process.h"
#include "support/sanitizers.h"

namespace tavrik::platform {
namespace {

#if !TAVRIK_ADDRESS_SANITIZER

struct Mapped {
    std::size_t blocks = 0, bytes = 0, left = 0;
};

Mapped probe(bool tuned) {
    process::RunOptions options;
    options.time_limit = std::chrono::seconds(60);
    std::vector<std::string> args;
    if (tuned) args.push_back("tuned");
    const auto run = process::run({TAVRIK_ALLOCATOR_PROBE, args, {}, {}}, options);
    Mapped mapped;
    EXPECT_TRUE(run) << run.error().full_text();
    if (!run) return mapped;
    EXPECT_TRUE(run->status.success()) << run->status.text() << "\n" << run->err;
    std::istringstream(run->out) >> mapped.blocks >> mapped.bytes >> mapped.left;
    return mapped;
}

// A frame-sized block after a larger one was freed: glibc's own rule raises its mapping
// threshold to the freed block's size and takes the frame from the heap, where it stays once
// freed; set up as the program sets it up, the frame is mapped on its own and given back, and
// a small block still comes from the heap.
TEST(Allocator, LargeBlocksAreMappedAndReturnedAfterALargerOneWasFreed) {
    constexpr std::size_t kFrame = 800 * 600 * 4;
    const Mapped untuned = probe(false);
    EXPECT_EQ(untuned.blocks, 0u) << "glibc's own rule no longer takes the frame from the heap";

    const Mapped tuned = probe(true);
    EXPECT_EQ(tuned.blocks, 1u);
    EXPECT_GE(tuned.bytes, kFrame);
    EXPECT_EQ(tuned.left, 0u);
}

#endif

}  // namespace
}  // namespace tavrik::platform

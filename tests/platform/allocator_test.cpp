#include "platform/linux/allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/sanitizers.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavrik::platform {
namespace {

#if defined(__GLIBC__) && !TAVRIK_ADDRESS_SANITIZER

// A frame-sized block after a larger one was freed: glibc's own rule would raise its
// mapping threshold to the freed block's size and take the frame from the heap, where it
// stays once freed.
TEST(Allocator, LargeBlocksAreMappedAndReturnedAfterALargerOneWasFreed) {
    tune_allocator();
    constexpr std::size_t kFrame = 800 * 600 * 4;
    void* larger = std::malloc(8 * 1024 * 1024);
    ASSERT_NE(larger, nullptr);
    static_cast<volatile char*>(larger)[0] = 1;  // kept, not folded away with its free
    std::free(larger);

    const struct mallinfo2 before = ::mallinfo2();
    void* frame = std::malloc(kFrame);
    ASSERT_NE(frame, nullptr);
    static_cast<volatile char*>(frame)[kFrame - 1] = 1;
    const struct mallinfo2 held = ::mallinfo2();
    EXPECT_EQ(held.hblks, before.hblks + 1);
    EXPECT_GE(held.hblkhd, before.hblkhd + kFrame);
    std::free(frame);
    EXPECT_EQ(::mallinfo2().hblkhd, before.hblkhd);

    // Below the threshold the heap serves as before.
    void* small = std::malloc(kOwnMappingBytes / 2);
    ASSERT_NE(small, nullptr);
    static_cast<volatile char*>(small)[0] = 1;
    EXPECT_EQ(::mallinfo2().hblks, before.hblks);
    std::free(small);
}

#endif

}  // namespace
}  // namespace tavrik::platform

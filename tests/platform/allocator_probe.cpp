// Frees a large block, then takes and frees a frame-sized one, in a process of its own so that
// nothing before it has left free space in the heap.
//
//   tavrik_allocator_probe [tuned]
//
// With "tuned" the allocator is set up as the program sets it up. Prints three numbers: the
// blocks mapped on their own while the frame was held, the bytes they held, and the blocks
// still mapped once the frame and a small block after it were freed.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/allocator.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "tuned") == 0) tavrik::platform::tune_allocator();
    constexpr std::size_t kFrame = 800 * 600 * 4;
    void* larger = std::malloc(8 * 1024 * 1024);
    if (larger == nullptr) return 2;
    static_cast<volatile char*>(larger)[0] = 1;  // kept, not folded away with its free
    std::free(larger);

    const struct mallinfo2 before = ::mallinfo2();
    void* frame = std::malloc(kFrame);
    if (frame == nullptr) return 2;
    static_cast<volatile char*>(frame)[kFrame - 1] = 1;
    const struct mallinfo2 held = ::mallinfo2();
    std::free(frame);
    void* small = std::malloc(tavrik::platform::kOwnMappingBytes / 2);
    if (small == nullptr) return 2;
    static_cast<volatile char*>(small)[0] = 1;
    const struct mallinfo2 after = ::mallinfo2();
    std::free(small);
    std::printf("%zu %zu %zu\n", held.hblks - before.hblks, held.hblkhd - before.hblkhd, after.hblks - before.hblks);
    return 0;
}

#include "platform/linux/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavrik::platform {

void tune_allocator() {
#if defined(__GLIBC__)
    // Setting the threshold also ends glibc's dynamic adjustment of it and of the trim
    // threshold, which keeps its default of 128 KiB.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
#endif
}

}  // namespace tavrik::platform

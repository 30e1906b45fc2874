/*
 * Ends the process through std::_Exit, which skips exit handlers, so buffered output is written
 * first.
 */
#include "core/exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIK_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAVRIK_LEAK_CHECK 1
#endif

#ifdef TAVRIK_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace tavrik {

void end_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    // Comes after the C++ streams because their output may pass through C buffers.
    std::fflush(nullptr);
#ifdef TAVRIK_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}

}  // namespace tavrik

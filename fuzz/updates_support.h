#pragma once

// What the updater's fuzz targets share.

#include <cstdio>
#include <cstdlib>

namespace tavrik::updates::fuzz {

// Stops the process with a message when a property fails (libFuzzer reports it as a crash).
inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

}  // namespace tavrik::updates::fuzz

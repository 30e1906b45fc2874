#pragma once

#include <cstddef>

// How the C library's allocator is set up for a program that runs for days.
namespace tavrik::platform {

// Blocks of this size and more are mapped on their own and go back to the system when
// freed.
inline constexpr std::size_t kOwnMappingBytes = 256 * 1024;

// Fixes glibc's mapping threshold at `kOwnMappingBytes`. Left to itself, glibc raises the
// threshold to the size of every large block freed (up to 32 MiB) and its trim threshold
// to twice that, so that after the first captured frame (800 x 600 pixels: 1.9 MB) was
// freed, every later frame, picture and buffer of that size is carved from the heap of
// the thread that made it. Recognition and background jobs run on many pooled threads,
// each with a heap of its own, and each heap then keeps a few megabytes it never gives
// back: the resident size grows for hours as the jobs wander across the threads. A fixed
// threshold keeps the large blocks out of the heaps. Call first thing in main; does
// nothing with another C library or a sanitizer's allocator.
void tune_allocator();

}  // namespace tavrik::platform

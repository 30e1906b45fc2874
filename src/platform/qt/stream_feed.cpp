/*
 * Serves output requests from the PCM buffer, zero-filling the rest once it reports the end; one
 * running place counts both.
 */
#include "platform/qt/stream_feed.h"

#include <algorithm>
#include <cstring>

namespace tavrik::platform::qt {

StreamFeed::StreamFeed(PcmBuffer& buffer, int frame_bytes) : buffer_(buffer), frame_bytes_(std::max(frame_bytes, 1)) {}

std::int64_t StreamFeed::pull(char* data, std::int64_t max) {
    // With 4-byte frames, a max of 10 becomes 8.
    max = max / frame_bytes_ * frame_bytes_;
    bool at_end = false;
    std::int64_t n = std::int64_t(buffer_.read(data, std::size_t(max), at_end));
    if (at_end) {
        // Set once: later pulls add silence to place_, which would push the end back.
        if (sound_end_ < 0) sound_end_ = place_ + n;
        std::memset(data + n, 0, std::size_t(max - n));
        n = max;
    }
    place_ += n;
    return n;
}

}  // namespace tavrik::platform::qt

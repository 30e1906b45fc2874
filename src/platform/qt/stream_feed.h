#pragma once

#include <cstdint>

#include "platform/qt/pcm_buffer.h"

// What a playback's stream takes, in order: the decoded sound, then silence for as long as
// it asks (so that the stream never runs dry while the sound's end passes through it).
// Places are bytes of output from the sound's start. Used on the playing thread only.
namespace tavrik::platform::qt {

class StreamFeed final {
public:
    StreamFeed(PcmBuffer& buffer, int frame_bytes);

    // Up to `max` bytes (rounded down to whole frames) from the buffer, then silence once
    // the sound's end is reached; 0 when the decoder has nothing yet.
    std::int64_t pull(char* data, std::int64_t max);

    // The place of the next byte handed over.
    std::int64_t place() const { return place_; }
    // Where the sound ends, once the feed has reached its end; -1 before.
    std::int64_t sound_end() const { return sound_end_; }

private:
    PcmBuffer& buffer_;
    const std::int64_t frame_bytes_;
    std::int64_t place_ = 0;
    std::int64_t sound_end_ = -1;
};

}  // namespace tavrik::platform::qt

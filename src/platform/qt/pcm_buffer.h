#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/error.h"

// Decoded sound on its way from a decoder thread to the output: 16-bit PCM in chunks,
// at most a fixed number of bytes ahead of what the output has read. A decoder that
// finds the buffer full waits for room, so a sound of any length costs the same memory.
//
// Decoders take turns: each one works under a number that the owner hands out, and
// handing out a new number retires every earlier decoder (its chunks are refused and
// it ends at its next step). That is how a decoder that stalls is replaced: the next
// one starts where the last accepted chunk ended.
namespace tavrik::platform::qt {

using Clock = std::chrono::steady_clock;

class PcmBuffer final {
public:
    explicit PcmBuffer(std::size_t capacity) : capacity_(capacity) {}

    // A new decoder's turn: its number, and where it starts (in frames of the output,
    // after every chunk accepted so far) with the channel count chosen so far (0: none yet).
    struct Turn {
        int decoder = 0;
        std::int64_t from_frame = 0;
        int channels = 0;
    };
    Turn next_turn();
    // Retires every decoder (the playback is over); later chunks are refused.
    void close();
    // Waits until every decoder that had a turn has ended; false when the time ran out.
    bool wait_all_ended(std::chrono::milliseconds timeout);
    bool ended(int decoder) const;

    // The whole sound at once (PCM given by a caller), finished.
    void fill(std::vector<char> bytes, int channels);

    // Takes up to `max` bytes, oldest first; `at_end` tells whether the sound's end has
    // been reached and everything before it taken.
    std::size_t read(char* data, std::size_t max, bool& at_end);

    struct Status {
        std::size_t buffered = 0;       // bytes waiting to be read
        std::int64_t pushed_bytes = 0;  // every byte accepted so far
        int channels = 0;
        bool finished = false;  // the sound's end has been reached
        std::optional<Error> error;
        Clock::time_point progress;     // the current decoder's last sign of life
        bool waiting_for_room = false;  // the current decoder waits for the output to read
    };
    Status status() const;

    // The decoder's side. Calls of a retired decoder change nothing.
    bool current(int decoder) const { return decoder == current_.load() && !closed_.load(); }
    void mark_progress(int decoder);
    void set_channels(int decoder, int channels);
    // Waits for room, then appends; false when the decoder was retired meanwhile.
    bool push(int decoder, std::vector<char> bytes);
    void finish(int decoder);
    void fail(int decoder, Error error);
    // Blocks until the decoder is retired.
    void wait_retired(int decoder);
    // The last call of a decoder's thread.
    void end(int decoder);

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> chunks_;
    std::size_t offset_ = 0;  // into the first chunk
    std::size_t buffered_ = 0;
    std::int64_t pushed_bytes_ = 0;
    int channels_ = 0;
    bool finished_ = false;
    std::optional<Error> error_;
    Clock::time_point progress_ = Clock::now();
    bool waiting_for_room_ = false;
    std::set<int> running_;
    std::atomic<int> current_{0};
    std::atomic<bool> closed_{false};
};

}  // namespace tavrik::platform::qt

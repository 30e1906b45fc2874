/*
 * Passes PCM bytes from decoder threads to the reading side through a queue guarded by one mutex.
 * A decoder works under a number from next_turn, pushes chunks, and calls end last, while read
 * drains the queue from the front. One condition variable serves the waits for room, for
 * retirement and for the end of all decoders, so a wake goes to all waiters and each rechecks its
 * own condition.
 */
#include "platform/qt/pcm_buffer.h"

#include <algorithm>
#include <cstring>

namespace tavrik::platform::qt {

PcmBuffer::Turn PcmBuffer::next_turn() {
    std::lock_guard lock(mutex_);
    const int decoder = current_.load() + 1;
    current_ = decoder;
    running_.insert(decoder);
    progress_ = Clock::now();
    waiting_for_room_ = false;
    changed_.notify_all();  // wakes the retired ones
    const std::int64_t frame_bytes = 2 * std::int64_t(channels_);
    // Samples are two bytes each: with 2 channels, 96000 accepted bytes make the new decoder start
    // at frame 24000. While no channel count is set, it starts at frame 0.
    return {decoder, frame_bytes > 0 ? pushed_bytes_ / frame_bytes : 0, channels_};
}

void PcmBuffer::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

bool PcmBuffer::wait_all_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return running_.empty(); });
}

bool PcmBuffer::ended(int decoder) const {
    std::lock_guard lock(mutex_);
    return !running_.contains(decoder);
}

void PcmBuffer::fill(std::vector<char> bytes, int channels) {
    std::lock_guard lock(mutex_);
    channels_ = channels;
    pushed_bytes_ += std::int64_t(bytes.size());
    buffered_ += bytes.size();
    if (!bytes.empty()) chunks_.push_back(std::move(bytes));
    finished_ = true;
}

std::size_t PcmBuffer::read(char* data, std::size_t max, bool& at_end) {
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < max && !chunks_.empty()) {
        const std::vector<char>& chunk = chunks_.front();
        const std::size_t n = std::min(max - done, chunk.size() - offset_);
        std::memcpy(data + done, chunk.data() + offset_, n);
        done += n;
        offset_ += n;
        if (offset_ == chunk.size()) {
            chunks_.pop_front();
            offset_ = 0;
        }
    }
    buffered_ -= done;
    // An empty queue alone is not the end: the decoder may just be late.
    at_end = finished_ && buffered_ == 0;
    if (done > 0) changed_.notify_all();
    return done;
}

PcmBuffer::Status PcmBuffer::status() const {
    std::lock_guard lock(mutex_);
    return {
        .buffered = buffered_,
        .pushed_bytes = pushed_bytes_,
        .channels = channels_,
        .finished = finished_,
        .error = error_,
        .progress = progress_,
        .waiting_for_room = waiting_for_room_,
    };
}

void PcmBuffer::mark_progress(int decoder) {
    std::lock_guard lock(mutex_);
    if (current(decoder)) progress_ = Clock::now();
}

void PcmBuffer::set_channels(int decoder, int channels) {
    std::lock_guard lock(mutex_);
    // The first count stays, since next_turn divides the bytes of all decoders by it.
    if (current(decoder) && channels_ == 0) channels_ = channels;
}

bool PcmBuffer::push(int decoder, std::vector<char> bytes) {
    std::unique_lock lock(mutex_);
    // A chunk always fits an empty buffer, whatever its size.
    const auto room = [&] { return buffered_ == 0 || buffered_ + bytes.size() <= capacity_; };
    if (current(decoder) && !room()) {
        waiting_for_room_ = true;
        // With a capacity of 100 and 80 bytes buffered, a chunk of 30 waits until read has taken
        // 10.
        changed_.wait(lock, [&] { return !current(decoder) || room(); });
        // A retired decoder leaves the flag alone, as it now describes its successor.
        if (current(decoder)) waiting_for_room_ = false;
    }
    if (!current(decoder)) return false;
    // Set under the same lock that clears the flag, so time spent waiting for room never looks
    // like a hang.
    progress_ = Clock::now();
    pushed_bytes_ += std::int64_t(bytes.size());
    buffered_ += bytes.size();
    if (!bytes.empty()) chunks_.push_back(std::move(bytes));
    return true;
}

void PcmBuffer::finish(int decoder) {
    std::lock_guard lock(mutex_);
    if (current(decoder)) finished_ = true;
}

void PcmBuffer::fail(int decoder, Error error) {
    std::lock_guard lock(mutex_);
    // The first error is kept.
    if (current(decoder) && !error_) error_ = std::move(error);
}

void PcmBuffer::wait_retired(int decoder) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !current(decoder); });
}

void PcmBuffer::end(int decoder) {
    std::lock_guard lock(mutex_);
    running_.erase(decoder);
    changed_.notify_all();
}

}  // namespace tavrik::platform::qt

#pragma once

#include <chrono>
#include <mutex>

namespace tavrik {

// Wall clock (UTC) and monotonic clock, injected wherever time decides behaviour.
class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    virtual Instant monotonic() const = 0;
};

class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    Instant monotonic() const override { return std::chrono::steady_clock::now(); }
};

// The process's real clock.
const Clock& system_clock();

// A clock that moves only when told to (for tests).
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime{}) : wall_(start) {}

    WallTime now() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    Instant monotonic() const override {
        std::lock_guard lock(mutex_);
        return mono_;
    }
    void advance(std::chrono::nanoseconds step) {
        std::lock_guard lock(mutex_);
        wall_ += std::chrono::duration_cast<WallTime::duration>(step);
        mono_ += std::chrono::duration_cast<Instant::duration>(step);
    }

private:
    mutable std::mutex mutex_;
    WallTime wall_;
    Instant mono_{};
};

}  // namespace tavrik

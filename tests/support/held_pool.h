#pragma once

#include <QSemaphore>
#include <QThreadPool>

namespace tavrik::test {

// Holds every job of a pool until released (or until it goes out of scope), so that a test can
// look at a page while a job it started is still in flight: the pool's one thread waits here.
struct HeldPool {
    QSemaphore gate;
    explicit HeldPool(QThreadPool& pool) {
        pool.setMaxThreadCount(1);
        pool.start([this] { gate.acquire(); });
    }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;
    void release() { gate.release(); }
    ~HeldPool() { release(); }
};

}  // namespace tavrik::test

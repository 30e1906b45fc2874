#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace tavrik::test {

// Processes events until `done()` holds or the time runs out; returns whether it held.
// The limit is generous: a passing wait ends as soon as the condition holds, and on a
// loaded machine the window manager and the sound server can fall seconds behind.
template <typename Pred>
bool wait_until(Pred done, int timeout_ms = 20000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Processes events for the given time.
inline void pump_events(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

}  // namespace tavrik::test

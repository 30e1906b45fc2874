/*
 * Hands out a movable guard over one process-wide mutex, and refuses later takers once a guard has
 * been destroyed by a new exception's unwinding.
 */
#include "tools/offline/translator_lock.h"

#include <exception>

namespace tavrik::tools::offline {

TranslatorLock::Guard::Guard(TranslatorLock* lock) : lock_(lock), exceptions_(std::uncaught_exceptions()) {}

TranslatorLock::Guard::Guard(Guard&& other) noexcept : lock_(other.lock_), exceptions_(other.exceptions_) {
    // The emptied source skips its destructor's work, so the mutex is unlocked once.
    other.lock_ = nullptr;
}

TranslatorLock::Guard::~Guard() {
    if (lock_ == nullptr) return;
    // Comparing with the count taken at construction, not with zero, lets a guard made while
    // another exception is already unwinding end normally without breaking the lock.
    if (std::uncaught_exceptions() > exceptions_) {
        std::lock_guard state(lock_->state_);
        lock_->broken_ = true;
    }
    lock_->mutex_.unlock();
}

TranslatorLock& TranslatorLock::instance() {
    static TranslatorLock lock;
    return lock;
}

Result<TranslatorLock::Guard> TranslatorLock::acquire() {
    mutex_.lock();
    if (broken()) {
        mutex_.unlock();
        return fail("翻译引擎不可用");
    }
    return Guard(this);
}

bool TranslatorLock::broken() const {
    std::lock_guard state(state_);
    return broken_;
}

}  // namespace tavrik::tools::offline

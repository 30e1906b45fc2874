#pragma once

#include <mutex>

#include "core/error.h"

namespace tavrik::tools::offline {

// Serialises the offline translations and the swap of the model folder. A holder that
// ends by an exception breaks the lock for good: every later taker is refused with
// "翻译引擎不可用" (the model folder may be half swapped).
class TranslatorLock final {
public:
    class Guard final {
    public:
        Guard(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

    private:
        friend class TranslatorLock;
        explicit Guard(TranslatorLock* lock);
        TranslatorLock* lock_;
        int exceptions_;
    };

    // The process-wide lock.
    static TranslatorLock& instance();

    // Waits as long as another holder keeps it; then refuses when broken.
    Result<Guard> acquire();
    bool broken() const;

private:
    mutable std::mutex state_;  // guards broken_
    std::mutex mutex_;
    bool broken_ = false;
};

}  // namespace tavrik::tools::offline

/*
 * Checks that the lock admits one holder at a time and that the way a guard ends decides what
 * follows: leaving its scope normally frees the lock, while being destroyed by a passing exception
 * makes every later acquire in the test fail. The last test compares the compiled-in translator
 * script with its source file.
 */
#include "tools/offline/translator_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tools/offline/translator_script.h"

namespace tavrik::tools::offline {
namespace {

TEST(TranslatorLock, HoldersRunOneAfterAnother) {
    TranslatorLock lock;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                auto guard = lock.acquire();
                ASSERT_TRUE(guard);
                const int now = ++inside;
                // The load and the store are separate steps, which is enough while the guard is
                // held; two holders at once could raise the count to 2.
                most = std::max(most.load(), now);
                std::this_thread::yield();
                --inside;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(most.load(), 1);
}

TEST(TranslatorLock, AHolderEndedByAnExceptionBreaksItForGood) {
    TranslatorLock lock;
    try {
        // The guard lives inside the try block so that it is destroyed during unwinding, before
        // the handler runs.
        auto guard = lock.acquire();
        ASSERT_TRUE(guard);
        throw std::runtime_error("translator crashed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(lock.broken());
    for (int i = 0; i < 2; ++i) {
        auto refused = lock.acquire();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().full_text(), "翻译引擎不可用");
    }
}

TEST(TranslatorLock, AnErrorValueLeavesItWhole) {
    TranslatorLock lock;
    { auto guard = lock.acquire(); }
    EXPECT_FALSE(lock.broken());
    EXPECT_TRUE(lock.acquire());
}

TEST(TranslatorScript, IsTheAssetCompiledIn) {
    const std::string& script = translator_script();
    EXPECT_EQ(script, test::read_text(TAVRIK_TRANSLATOR_SCRIPT));
    EXPECT_TRUE(script.starts_with("\"\"\"Translate one UTF-8 chat message from stdin, entirely on the CPU.\"\"\"\n"));
}

}  // namespace
}  // namespace tavrik::tools::offline

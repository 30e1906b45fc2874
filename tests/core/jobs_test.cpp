/*
 * Checks how run_job() hands work to another thread and brings the result back. The job runs off
 * the UI thread, its Result goes to the completion on the UI thread, and the owner decides whether
 * that completion still runs.
 */
#include "core/jobs.h"

#include <QThread>

#include <gtest/gtest.h>

#include "support/wait.h"

namespace tavrik {

TEST(RunJob, CompletionRunsOnTheUiThreadWithTheJobsResult) {
    QObject owner;
    std::optional<Result<int>> seen;
    QThread* job_thread = nullptr;
    QThread* completion_thread = nullptr;
    run_job(
        &owner,
        [&job_thread]() -> Result<int> {
            job_thread = QThread::currentThread();
            return 42;
        },
        [&](Result<int> result) {
            completion_thread = QThread::currentThread();
            seen = std::move(result);
        });
    // The completion runs on this same thread, so the wait has to process events; a plain blocking
    // wait would never see the result.
    ASSERT_TRUE(test::wait_until([&] { return seen.has_value(); }));
    EXPECT_EQ(**seen, 42);
    EXPECT_NE(job_thread, QThread::currentThread());
    EXPECT_EQ(completion_thread, QThread::currentThread());
}

TEST(RunJob, CompletionIsDroppedWhenOwnerIsGone) {
    auto owner = std::make_unique<QObject>();
    // Atomic because the job thread writes it while the test thread polls it.
    std::atomic<bool> job_done{false};
    bool completed = false;
    run_job(
        owner.get(),
        [&]() -> Result<> {
            QThread::msleep(50);
            job_done = true;
            return {};
        },
        [&](Result<>) { completed = true; });
    owner.reset();
    ASSERT_TRUE(test::wait_until([&] { return job_done.load(); }));
    // job_done is set before the job returns, so a completion could still be on its way; pumping
    // events gives a wrong one the chance to show up.
    test::pump_events(50);
    EXPECT_FALSE(completed);
}

TEST(RunJob, ExceptionInJobBecomesAnError) {
    QObject owner;
    std::optional<Result<int>> seen;
    run_job(
        &owner, []() -> Result<int> { throw std::runtime_error("boom"); },
        [&](Result<int> result) { seen = std::move(result); });
    ASSERT_TRUE(test::wait_until([&] { return seen.has_value(); }));
    ASSERT_FALSE(*seen);
    EXPECT_EQ(seen->error().full_text(), "background job failed: boom");
}

}  // namespace tavrik

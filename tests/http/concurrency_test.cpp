#include <QThreadPool>
#include <atomic>
#include <thread>

#include "core/jobs.h"
#include "http_fixture.h"
#include "support/wait.h"

namespace tavrik::http {

using ConcurrencyTest = HttpsTest;

TEST_F(ConcurrencyTest, TwoClientsInParallelJobsBothSucceed) {
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    QObject owner;
    std::vector<Result<std::string>> results;
    // Both jobs download at the same time: each waits for the other to start.
    auto started = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 2; ++i) {
        const Client client = trusting_client();
        const std::string address = url("/download");
        run_job(
            &pool, &owner,
            [client, address, started]() -> Result<std::string> {
                started->fetch_add(1);
                while (started->load() < 2) std::this_thread::yield();
                std::string bodies;
                for (int n = 0; n < 5; ++n) {
                    auto answer = client.get(address);
                    if (!answer) return fail(answer.error().error);
                    bodies += std::to_string(answer->body.size()) + " ";
                }
                return bodies;
            },
            [&results](Result<std::string> result) { results.push_back(std::move(result)); });
    }
    ASSERT_TRUE(test::wait_until([&] { return results.size() == 2; }, 30000));
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error().full_text();
        EXPECT_EQ(*result, "300000 300000 300000 300000 300000 ");
    }
}

TEST_F(ConcurrencyTest, OneClientServesSeveralThreadsEachOnItsOwnConnection) {
    const Client client = trusting_client();
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 10; ++n) {
                auto answer = client.get(url("/small"));
                if (answer && answer->body == "hello") ok.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ok.load(), 40);
}

TEST_F(ConcurrencyTest, CancelledDownloadStopsAtOnceWhetherDataFlowsOrNot) {
    const Client client = trusting_client();

    // Flowing: the callback stops it after the first 64 KiB.
    Request flowing;
    flowing.url = url("/endless");
    flowing.limits.total = std::chrono::seconds(30);
    std::uint64_t seen = 0;
    flowing.progress = [&](const Progress& progress) {
        seen = progress.received;
        return progress.received < 65536;
    };
    const auto stopped = client.perform(flowing);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, Kind::Cancelled) << describe(stopped);
    EXPECT_GE(seen, 65536u);

    // Silent: a server that never answers; the cancel comes from another thread.
    // Only the callback can end this before the 30-second limit, which would
    // give a time-out instead.
    std::atomic<bool> cancel{false};
    Request silent;
    silent.url = url("/hang");
    silent.limits.total = std::chrono::seconds(30);
    std::atomic<int> calls{0};
    silent.progress = [&](const Progress&) {
        calls.fetch_add(1);
        return !cancel.load();
    };
    // The canceller waits for the third call, or for the request to have ended without
    // it (then the result below says why).
    std::atomic<bool> ended{false};
    std::thread canceller([&] {
        while (calls.load() < 3 && !ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    const auto cancelled = client.perform(silent);
    ended = true;
    canceller.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, Kind::Cancelled) << describe(cancelled);
}

}  // namespace tavrik::http

#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/error.h"

namespace tavrik {

namespace detail {

template <typename R>
struct is_result : std::false_type {};
template <typename T>
struct is_result<std::expected<T, Error>> : std::true_type {};

template <typename Job>
auto run_caught(Job& job) -> std::invoke_result_t<Job&> {
    using R = std::invoke_result_t<Job&>;
    static_assert(is_result<R>::value, "a background job returns a Result");
    try {
        return job();
    } catch (const std::exception& e) {
        return std::unexpected(Error("background job failed").caused_by(e.what()));
    } catch (...) {
        return std::unexpected(Error("background job failed"));
    }
}

}  // namespace detail

// Runs `job` (returning a Result) on `pool`, then posts its result to the UI thread
// and calls `completion` with it there, but only while `owner` still exists. The
// job gets its inputs by copy and never touches widgets or state objects.
template <typename Job, typename Completion>
void run_job(QThreadPool* pool, QObject* owner, Job job, Completion completion) {
    using R = std::invoke_result_t<Job&>;
    struct Task {
        QPointer<QObject> owner;
        Job job;
        Completion completion;
        std::optional<R> result;
    };
    auto task = std::make_shared<Task>(Task{QPointer<QObject>(owner), std::move(job), std::move(completion), {}});
    pool->start([task]() {
        task->result.emplace(detail::run_caught(task->job));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [task]() {
                if (!task->owner) return;
                task->completion(std::move(*task->result));
            },
            Qt::QueuedConnection);
    });
}

// The same on the global thread pool.
template <typename Job, typename Completion>
void run_job(QObject* owner, Job job, Completion completion) {
    run_job(QThreadPool::globalInstance(), owner, std::move(job), std::move(completion));
}

}  // namespace tavrik

#pragma once

#include <QFuture>
#include <QPromise>

#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

// Runs work on a thread made for it and returns its future, which finishes
// with work's result. Where no thread can be created (a container's
// pids.max, the user's RLIMIT_NPROC, a loaded machine), the future finishes
// at once without a result. A QThreadPool only warns then: the work waits
// for a thread that never comes, its future never finishes, and the pool's
// wait at exit never ends.
template<typename Work>
QFuture<std::invoke_result_t<std::decay_t<Work>>> runOnWorkerThread(Work &&work)
{
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    try {
        std::thread([promise, work = std::forward<Work>(work)]() mutable {
            promise->addResult(work());
            promise->finish();
        }).detach();
    } catch (const std::system_error &) {
        promise->finish();
    }
    return future;
}

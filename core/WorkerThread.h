#pragma once

#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Runs work on a thread of its own, one that an earlier work left idle or a
// new one. Where no thread can be created (a container's pids.max, the
// user's RLIMIT_NPROC, a loaded machine), the future finishes at once
// without a result. A QThreadPool only warns then: the work waits for a
// thread that never comes, its future never finishes, and the pool's wait
// at exit never ends.
//
// Like the global pool's, the work still running when the application object
// goes is waited for then, so none of it outlives the program's state.
class WorkerThread
{
public:
    template<typename Work>
    static QFuture<std::invoke_result_t<std::decay_t<Work>>> run(Work &&work)
    {
        using Result = std::invoke_result_t<std::decay_t<Work>>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        const bool started = start([promise, work = std::forward<Work>(work)]() mutable {
            promise->addResult(work());
            promise->finish();
        });
        if (!started)
            promise->finish();
        return future;
    }

    // Waits until every work started so far has ended, at most msecs
    // (negative: without limit); false when some still runs.
    static bool waitForDone(int msecs = -1);

private:
    // False when no thread could be had; body is then dropped unrun.
    static bool start(std::function<void()> body);
};

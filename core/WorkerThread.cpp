#include "core/WorkerThread.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// As long as the global pool keeps a thread that has nothing to do: the
// steps of one operation, which follow each other, run on the same thread.
constexpr std::chrono::seconds idleLifetime{30};

struct Running
{
    std::mutex mutex;
    std::condition_variable workArrived;
    std::condition_variable ended;
    std::deque<std::function<void()>> queue;
    // Works handed over and not yet ended.
    int busy = 0;
    // Threads waiting for a work.
    int idle = 0;
    bool waitsAtExit = false;
};

Running &running()
{
    // Never destroyed: an idle thread may still wait on it while static
    // destruction runs.
    static auto *state = new Running;
    return *state;
}

void waitAtExit()
{
    WorkerThread::waitForDone();
}

void serve(std::function<void()> body)
{
    Running &state = running();
    for (;;) {
        body();
        // What the work holds goes before it counts as ended.
        body = nullptr;
        std::unique_lock lock(state.mutex);
        if (--state.busy == 0)
            state.ended.notify_all();
        ++state.idle;
        const bool arrived = state.workArrived.wait_for(lock, idleLifetime, [&state] { return !state.queue.empty(); });
        --state.idle;
        if (!arrived)
            return;
        body = std::move(state.queue.front());
        state.queue.pop_front();
    }
}

} // namespace

bool WorkerThread::start(std::function<void()> body)
{
    Running &state = running();
    bool registerExitWait = false;
    {
        const std::lock_guard lock(state.mutex);
        ++state.busy;
        registerExitWait = !state.waitsAtExit && QCoreApplication::instance();
        state.waitsAtExit = state.waitsAtExit || registerExitWait;
        if (std::size_t(state.idle) > state.queue.size()) {
            state.queue.push_back(std::move(body));
            state.workArrived.notify_one();
            body = nullptr;
        }
    }
    if (registerExitWait)
        qAddPostRoutine(waitAtExit);
    if (!body)
        return true;
    try {
        std::thread(serve, std::move(body)).detach();
    } catch (const std::system_error &) {
        const std::lock_guard lock(state.mutex);
        if (--state.busy == 0)
            state.ended.notify_all();
        return false;
    }
    return true;
}

bool WorkerThread::waitForDone(int msecs)
{
    Running &state = running();
    std::unique_lock lock(state.mutex);
    if (msecs < 0) {
        state.ended.wait(lock, [&state] { return state.busy == 0; });
        return true;
    }
    return state.ended.wait_for(lock, std::chrono::milliseconds(msecs), [&state] { return state.busy == 0; });
}

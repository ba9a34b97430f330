#include "core/WorkerThread.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct Running
{
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
    bool waitsAtExit = false;
};

Running &running()
{
    // Never destroyed: a thread may still end after static destruction began
    // in a program without an application object.
    static auto *state = new Running;
    return *state;
}

void waitAtExit()
{
    WorkerThread::waitForDone();
}

} // namespace

bool WorkerThread::start(std::function<void()> body)
{
    Running &state = running();
    bool registerExitWait = false;
    {
        const std::lock_guard lock(state.mutex);
        ++state.count;
        registerExitWait = !state.waitsAtExit && QCoreApplication::instance();
        state.waitsAtExit = state.waitsAtExit || registerExitWait;
    }
    if (registerExitWait)
        qAddPostRoutine(waitAtExit);
    try {
        std::thread([body = std::move(body)]() mutable {
            body();
            // What the work holds goes before it counts as ended.
            body = nullptr;
            Running &state = running();
            const std::lock_guard lock(state.mutex);
            if (--state.count == 0)
                state.ended.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        const std::lock_guard lock(state.mutex);
        if (--state.count == 0)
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
        state.ended.wait(lock, [&state] { return state.count == 0; });
        return true;
    }
    return state.ended.wait_for(lock, std::chrono::milliseconds(msecs), [&state] { return state.count == 0; });
}

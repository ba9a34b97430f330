/*
 * Puts a shift on the wall clock by defining the C library's two clock functions itself. Each
 * calls the real one, found once on first use, and adjusts the time only if that call succeeded.
 * The shift is a single atomic that other threads may read while it is set; relaxed order is
 * enough, as no other data depends on it.
 */
#include "WallClock.h"

#include <atomic>

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

namespace {

std::atomic<qint64> shift{0};

using ClockGetTime = int (*)(clockid_t, struct timespec *);
using GetTimeOfDay = int (*)(struct timeval *, void *);

// The C library's own functions, found past this program's.
template<typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool isWallClock(clockid_t clock)
{
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

void shifted(time_t &seconds, long &fraction, long fractionsPerSecond)
{
    const qint64 ms = shift.load(std::memory_order_relaxed);
    if (ms == 0)
        return;
    const qint64 fractionsPerMs = fractionsPerSecond / 1000;
    // Both parts keep the sign of ms, so one borrow or carry is enough. At 10.2 s with -1500 ms,
    // the nanoseconds come to -300000000 and the seconds to 9, which the borrow turns into 8.7 s.
    qint64 total = qint64(fraction) + ms % 1000 * fractionsPerMs;
    qint64 wholeSeconds = qint64(seconds) + ms / 1000;
    if (total < 0) {
        total += fractionsPerSecond;
        --wholeSeconds;
    } else if (total >= fractionsPerSecond) {
        total -= fractionsPerSecond;
        ++wholeSeconds;
    }
    seconds = time_t(wholeSeconds);
    fraction = long(total);
}

} // namespace

void WallClock::setShiftMs(qint64 shiftMs)
{
    shift.store(shiftMs, std::memory_order_relaxed);
}

extern "C" int clock_gettime(clockid_t clock, struct timespec *time) noexcept
{
    static const ClockGetTime real = next<ClockGetTime>("clock_gettime");
    const int result = real(clock, time);
    if (result == 0 && isWallClock(clock))
        shifted(time->tv_sec, time->tv_nsec, 1000000000L);
    return result;
}

extern "C" int gettimeofday(struct timeval *__restrict time, void *__restrict zone) noexcept
{
    static const GetTimeOfDay real = next<GetTimeOfDay>("gettimeofday");
    const int result = real(time, zone);
    if (result == 0)
        shifted(time->tv_sec, time->tv_usec, 1000000L);
    return result;
}

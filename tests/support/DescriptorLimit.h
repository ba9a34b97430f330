#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// While it lives, this process may open no further descriptor: its soft
// RLIMIT_NOFILE is lowered to 3 (or to the lowest free descriptor number when
// that is lower), so the next open(), socket() or accept() fails with EMFILE,
// also after a descriptor is closed, while every descriptor already open
// stays usable. The old limit comes back when it is destroyed. With spare
// given, the process may open at most that many more descriptors: those
// numbered from the lowest free one up, that are free.
//
// Starting a thread then aborts the process (its event dispatcher needs a
// descriptor), and the sanitizers' type checks misfire when they meet a type
// for the first time: a test sets the limit once its threads run, after the
// same code ran once without the limit.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(int spare = 0)
    {
        if (::getrlimit(RLIMIT_NOFILE, &m_previous) != 0)
            return;
        const int lowestFree = ::open("/", O_PATH | O_CLOEXEC);
        if (lowestFree < 0)
            return;
        ::close(lowestFree);
        rlimit lowered = m_previous;
        lowered.rlim_cur = spare > 0 ? rlim_t(lowestFree + spare) : rlim_t(lowestFree < 3 ? lowestFree : 3);
        m_active = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { release(); }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

    bool isActive() const { return m_active; }
    void release()
    {
        if (m_active)
            ::setrlimit(RLIMIT_NOFILE, &m_previous);
        m_active = false;
    }

private:
    rlimit m_previous{};
    bool m_active = false;
};

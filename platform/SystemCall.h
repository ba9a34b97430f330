#pragma once

#include <QtGlobal>

#include <cerrno>

namespace Platform {

// Makes call again for as long as a signal interrupts it, and answers its
// last result, with errno as that call left it. For calls that fail with -1:
// open, read, write, poll, flock, waitpid and the like. Never for close():
// Linux releases the descriptor even when close() reports EINTR, and a
// second close() could release one that another thread has just opened.
template<typename Call>
auto retryInterrupted(Call call)
{
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

// Writes all size bytes of data to fd, through as many writes as it takes.
// False with errno set when a write fails; a write that takes nothing (a
// full drive on some file systems) fails with ENOSPC.
bool writeAll(int fd, const char *data, qint64 size);

} // namespace Platform

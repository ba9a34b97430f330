/*
 * Repeats write() until size bytes are gone, stepping data past each partial write: 10 bytes with
 * 4 taken leaves 6 to send.
 */
#include "platform/SystemCall.h"

#include <unistd.h>

namespace Platform {

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = retryInterrupted([&] { return ::write(fd, data, size_t(size)); });
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

} // namespace Platform

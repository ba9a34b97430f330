/*
 * Tests for a process with signal 0, which checks existence and permission but delivers nothing.
 */
#include "platform/ProcessLiveness.h"

#include <cerrno>

#include <signal.h>
#include <sys/types.h>

namespace Platform {

bool processExists(std::int64_t processId)
{
    if (processId < 1 || processId > INT32_MAX)
        return false;
    if (::kill(pid_t(processId), 0) == 0)
        return true;
    return errno == EPERM;
}

} // namespace Platform

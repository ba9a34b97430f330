/*
 * Reports the calling process's id, widened to 64 bits.
 */
#include "platform/ProcessInfo.h"

#include <unistd.h>

namespace Platform {

std::int64_t currentProcessId()
{
    return static_cast<std::int64_t>(::getpid());
}

} // namespace Platform

#pragma once

#include <cstdint>

namespace Platform {

// Id of the calling process, as the operating system reports it.
std::int64_t currentProcessId();

} // namespace Platform

#pragma once

#include <cstdint>

namespace Platform {

// Whether a process with this id exists now. An id that exists but belongs
// to another user counts as existing. Ids below 1 never exist.
bool processExists(std::int64_t processId);

} // namespace Platform

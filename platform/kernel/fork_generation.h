#pragma once

#include <cstdint>

namespace platform {

// A number that changes in a forked child (and nowhere else): per-thread caches of process-wide
// facts (random bytes, the main thread's id) compare it with the one they were filled under.
std::uint32_t forkGeneration();

}  // namespace platform

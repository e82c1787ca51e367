#pragma once

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread (the mach thread port of the device), unique among the
// live threads of the process.
std::uint32_t machThreadSelf();

}  // namespace platform

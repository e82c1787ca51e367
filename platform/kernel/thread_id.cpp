/*
 * Asks the kernel for the id once per thread and keeps it thread-locally; an override, when set,
 * answers first.
 */
#include "platform/kernel/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {
thread_local std::optional<std::uint32_t> tOverride;
}  // namespace

std::uint32_t machThreadSelf() {
  if (tOverride) [[unlikely]]
    return *tOverride;
  thread_local const auto id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return id;
}

ScopedMachThreadSelf::ScopedMachThreadSelf(std::uint32_t id) : previous_(tOverride) {
  tOverride = id;
}

// Must run on the constructing thread, and nested scopes must end innermost first.
ScopedMachThreadSelf::~ScopedMachThreadSelf() {
  tOverride = previous_;
}

}  // namespace platform

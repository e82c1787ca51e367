#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The kernel's id of the calling thread (the mach thread port of the device), unique among the
// live threads of the process.
std::uint32_t machThreadSelf();

// Tests: makes machThreadSelf() answer `id` on the calling thread while the object lives (ids
// above 2^31 - 1 included, which a real thread never has here).
class ScopedMachThreadSelf {
 public:
  explicit ScopedMachThreadSelf(std::uint32_t id);
  ~ScopedMachThreadSelf();
  ScopedMachThreadSelf(const ScopedMachThreadSelf&) = delete;
  ScopedMachThreadSelf& operator=(const ScopedMachThreadSelf&) = delete;

 private:
  std::optional<std::uint32_t> previous_;
};

}  // namespace platform

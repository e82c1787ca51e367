#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// The host's page counts, as the device's virtual-memory statistics report them.
struct VmStatistics {
  std::uint32_t freeCount = 0;
  std::uint32_t activeCount = 0;
  std::uint32_t inactiveCount = 0;
  std::uint32_t wireCount = 0;
};

// The page size in bytes.
std::uint64_t hostPageSize();

// The current statistics; none when they cannot be read. A source may be installed (tests: fixed
// figures or a failure); an empty function restores the host's.
std::optional<VmStatistics> hostVmStatistics();
void setVmStatisticsSource(std::function<std::optional<VmStatistics>()> source);

}  // namespace platform

#include "platform/kernel/memory_facts.h"

#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>

#include "platform/kernel/kernel_text.h"

namespace platform {
namespace {

std::mutex& sourceMutex() {
  static std::mutex m;
  return m;
}
std::function<std::optional<VmStatistics>()>& source() {
  // Never destroyed: may be read while the process exits.
  static auto& s = *new std::function<std::optional<VmStatistics>()>();
  return s;
}

// /proc/meminfo figures in kB: free pages from MemFree, active and inactive from their lines,
// wired (pages that cannot be paged out) from Unevictable.
std::optional<VmStatistics> readMeminfo() {
  const auto text = readKernelText("/proc/meminfo");
  if (!text) return std::nullopt;
  const auto kb = [&](std::string_view key) -> std::optional<std::uint64_t> {
    const auto rest = kernelTextLine(*text, key);
    return rest ? leadingUnsigned(*rest) : std::nullopt;
  };
  const auto free = kb("MemFree:");
  const auto active = kb("Active:");
  const auto inactive = kb("Inactive:");
  const std::uint64_t page = hostPageSize();
  if (page == 0 || !free || !active || !inactive) return std::nullopt;
  const auto pages = [&](std::uint64_t kilobytes) {
    return static_cast<std::uint32_t>(kilobytes * 1024 / page);
  };
  return VmStatistics{pages(*free), pages(*active), pages(*inactive),
                      pages(kb("Unevictable:").value_or(0))};
}

}  // namespace

std::uint64_t hostPageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

std::optional<VmStatistics> hostVmStatistics() {
  std::function<std::optional<VmStatistics>()> installed;
  {
    std::lock_guard lock(sourceMutex());
    installed = source();
  }
  return installed ? installed() : readMeminfo();
}

void setVmStatisticsSource(std::function<std::optional<VmStatistics>()> s) {
  std::lock_guard lock(sourceMutex());
  source() = std::move(s);
}

}  // namespace platform

#include "platform/kernel/memory_facts.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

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
  std::ifstream in("/proc/meminfo");
  if (!in) return std::nullopt;
  std::map<std::string, std::uint64_t> kb;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t value = 0;
    if (fields >> key >> value) kb[key] = value;
  }
  const std::uint64_t page = hostPageSize();
  if (page == 0 || !kb.count("MemFree:") || !kb.count("Active:") || !kb.count("Inactive:")) {
    return std::nullopt;
  }
  const auto pages = [&](const char* key) {
    return static_cast<std::uint32_t>(kb[key] * 1024 / page);
  };
  return VmStatistics{pages("MemFree:"), pages("Active:"), pages("Inactive:"),
                      pages("Unevictable:")};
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

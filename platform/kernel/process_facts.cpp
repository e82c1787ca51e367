#include "platform/kernel/process_facts.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

namespace platform {
namespace {

std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}
std::optional<ProcessStartTime>& startOverride() {
  static std::optional<ProcessStartTime> v;
  return v;
}
std::optional<bool>& debuggerOverride() {
  static std::optional<bool> v;
  return v;
}

// Field 22 of /proc/self/stat: the start time in clock ticks after boot. The command name (field 2)
// is in parentheses and may hold blanks, so counting starts after its closing parenthesis.
std::optional<std::uint64_t> startTicksAfterBoot() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // The text after ")" starts with field 3.
  for (int index = 3; fields >> field; ++index) {
    if (index == 22) {
      try {
        return std::stoull(field);
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> bootTimeSeconds() {
  std::ifstream in("/proc/stat");
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      std::int64_t value = 0;
      if (in >> value) return value;
      return std::nullopt;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessStartTime> readProcessStartTime() {
  const auto ticks = startTicksAfterBoot();
  const auto boot = bootTimeSeconds();
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !boot || ticksPerSecond <= 0) return std::nullopt;
  const auto hz = static_cast<std::uint64_t>(ticksPerSecond);
  ProcessStartTime result;
  result.seconds = *boot + static_cast<std::int64_t>(*ticks / hz);
  result.microseconds = static_cast<std::int64_t>((*ticks % hz) * 1000000 / hz);
  return result;
}

ProcessStartTime processStartTime() {
  {
    std::lock_guard lock(overrideMutex());
    if (startOverride()) return *startOverride();
  }
  static const ProcessStartTime kernelValue = readProcessStartTime().value_or(ProcessStartTime{});
  return kernelValue;
}

void setProcessStartTimeOverride(std::optional<ProcessStartTime> value) {
  std::lock_guard lock(overrideMutex());
  startOverride() = value;
}

bool isDebuggerAttached() {
  {
    std::lock_guard lock(overrideMutex());
    if (debuggerOverride()) return *debuggerOverride();
  }
  std::ifstream in("/proc/self/status");
  std::string line;
  static constexpr std::string_view kKey = "TracerPid:";
  while (std::getline(in, line)) {
    if (line.compare(0, kKey.size(), kKey) == 0) {
      try {
        return std::stol(line.substr(kKey.size())) != 0;
      } catch (...) {
        return false;
      }
    }
  }
  return false;
}

void setDebuggerAttachedOverride(std::optional<bool> value) {
  std::lock_guard lock(overrideMutex());
  debuggerOverride() = value;
}

int processIdentifier() {
  return static_cast<int>(::getpid());
}

}  // namespace platform

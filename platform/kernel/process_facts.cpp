#include "platform/kernel/process_facts.h"

#include <time.h>
#include <unistd.h>

#include <atomic>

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

double clockSeconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::atomic<bool> gTracedReadFails{false};

}  // namespace

// The process's age in machine time (ticks since boot against the boot clock now), taken from the
// wall time now. The boot time's whole seconds ("btime") would add up to a second to every start.
std::optional<ProcessStartTime> readProcessStartTime() {
  const auto ticks = startTicksAfterBoot();
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (!ticks || ticksPerSecond <= 0) return std::nullopt;
  const double startAfterBoot = static_cast<double>(*ticks) / static_cast<double>(ticksPerSecond);
  const double age = clockSeconds(CLOCK_BOOTTIME) - startAfterBoot;
  const double start = clockSeconds(CLOCK_REALTIME) - (age > 0 ? age : 0);
  ProcessStartTime result;
  result.seconds = static_cast<std::int64_t>(start);
  result.microseconds = static_cast<std::int64_t>((start - static_cast<double>(result.seconds)) * 1e6);
  if (result.microseconds > 999999) result.microseconds = 999999;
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

std::optional<bool> readTracedFlag() {
  {
    std::lock_guard lock(overrideMutex());
    if (debuggerOverride()) return *debuggerOverride();
  }
  if (gTracedReadFails.load()) return std::nullopt;
  std::ifstream in("/proc/self/status");
  if (!in) return std::nullopt;
  std::string line;
  static constexpr std::string_view kKey = "TracerPid:";
  while (std::getline(in, line)) {
    if (line.compare(0, kKey.size(), kKey) == 0) {
      try {
        return std::stol(line.substr(kKey.size())) != 0;
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

bool isDebuggerAttached() { return readTracedFlag().value_or(false); }

void setTracedFlagReadFailsForTesting(bool fails) { gTracedReadFails.store(fails); }

void setDebuggerAttachedOverride(std::optional<bool> value) {
  std::lock_guard lock(overrideMutex());
  debuggerOverride() = value;
}

int processIdentifier() {
  return static_cast<int>(::getpid());
}

}  // namespace platform

#include "platform/kernel/process_facts.h"

#include <time.h>
#include <unistd.h>

#include <atomic>

#include <mutex>
#include <string>
#include <string_view>

#include "platform/kernel/kernel_text.h"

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
  const auto text = readKernelText("/proc/self/stat");
  if (!text) return std::nullopt;
  const std::string_view line = std::string_view(*text).substr(0, text->find('\n'));
  const auto close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // The text after ")" starts with field 3.
  std::string_view rest = line.substr(close + 1);
  for (int index = 3;; ++index) {
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::string_view field = rest.substr(0, rest.find_first_of(" \t"));
    if (index == 22) return leadingUnsigned(field);
    rest.remove_prefix(field.size());
  }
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
  const auto text = readKernelText("/proc/self/status");
  if (!text) return std::nullopt;
  const auto tracer = kernelTextLine(*text, "TracerPid:");
  if (!tracer) return std::nullopt;
  const auto pid = leadingSigned(*tracer);
  if (!pid) return std::nullopt;
  return *pid != 0;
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

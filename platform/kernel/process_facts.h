#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// When the running process was started, as the kernel's process record gives it.
struct ProcessStartTime {
  std::int64_t seconds = 0;       // since 1970-01-01 UTC
  std::int64_t microseconds = 0;  // 0 ... 999999

  // seconds + microseconds / 1 000 000.
  double asSeconds() const { return static_cast<double>(seconds) + microseconds / 1e6; }
  bool operator==(const ProcessStartTime&) const = default;
};

// Reads the start time of this process from the kernel; none when it cannot be read.
std::optional<ProcessStartTime> readProcessStartTime();

// The start time of this process: the override when one is set, otherwise the kernel's record
// (read once); zero when it cannot be read.
ProcessStartTime processStartTime();
void setProcessStartTimeOverride(std::optional<ProcessStartTime> value);

// Whether a tracer is attached, read from the kernel's process record; none when it cannot be
// read (or a test made the read fail). The override below answers first.
std::optional<bool> readTracedFlag();
void setTracedFlagReadFailsForTesting(bool fails);
// True when a debugger (any tracer) is attached to this process; a test may force the answer.
bool isDebuggerAttached();
void setDebuggerAttachedOverride(std::optional<bool> value);

int processIdentifier();

}  // namespace platform

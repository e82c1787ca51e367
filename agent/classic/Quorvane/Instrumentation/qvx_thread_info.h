#pragma once

#include <cstdint>
#include <optional>

namespace qvx {

// Per-thread facts of the classic instrumentation.
class QVXThreadInfo {
 public:
  // The calling thread's kernel id; none (reported as the self-monitoring event
  // "SelfMonitoringErrorThreadIdOverflow") when it does not fit a signed 32-bit integer.
  static std::optional<int32_t> getThreadId();
};

// Adds 1 to the process-wide lifecycle sequence counter (1 when the process starts) and answers
// the new value; concurrent callers never get the same number.
uint32_t QVXSequenceNextLifecycleSequenceNumber();

}  // namespace qvx

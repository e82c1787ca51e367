#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "agent/ios-core/Assembly/service_slot.h"

namespace qvx {

class QVXAction;
class QVXTagInfo;

// The per-thread stacks of open user and lifecycle actions, kept by the classic instrumentation
// and installed into ServiceSlot<QVXThreadActionStacks> by it.
class QVXThreadActionStacks {
 public:
  virtual ~QVXThreadActionStacks() = default;
  virtual void addAction(const std::shared_ptr<QVXAction>& action) = 0;
  virtual void removeAction(const std::shared_ptr<QVXAction>& action,
                            std::optional<int32_t> threadId) = 0;
  virtual void addLifecycleAction(const std::shared_ptr<QVXAction>& action) = 0;
  virtual void removeLifecycleAction(const std::shared_ptr<QVXAction>& action,
                                     std::optional<int32_t> threadId) = 0;
  virtual std::shared_ptr<QVXAction> getCurrentActionIncludingLifecycle(bool lifecycle) = 0;
};

// Per-thread facts of the classic instrumentation.
class QVXThreadInfo {
 public:
  // The calling thread's kernel id; none (reported as the self-monitoring event
  // "SelfMonitoringErrorThreadIdOverflow") when it does not fit a signed 32-bit integer.
  static std::optional<int32_t> getThreadId();

  // The thread stacks; each does nothing (and finds no action) while no stacks are installed.
  static void addAction(const std::shared_ptr<QVXAction>& action);
  static void removeAction(const std::shared_ptr<QVXAction>& action,
                           std::optional<int32_t> threadId);
  static void addLifecycleAction(const std::shared_ptr<QVXAction>& action);
  static void removeLifecycleAction(const std::shared_ptr<QVXAction>& action,
                                    std::optional<int32_t> threadId);
  static std::shared_ptr<QVXAction> getCurrentActionIncludingLifecycle(bool lifecycle);
};

// Adds 1 to the process-wide lifecycle sequence counter (1 when the process starts) and answers
// the new value; concurrent callers never get the same number.
uint32_t QVXSequenceNextLifecycleSequenceNumber();

// Adds 1 to the process-wide action tag counter (0 when the process starts) and answers the new
// value; concurrent callers never get the same tag.
int32_t QVXSequenceNextTag();

}  // namespace qvx

/*
 * Passes action bookkeeping on to the stacks installed in ServiceSlot, reads the calling thread's
 * id as a signed 32-bit number, and hands out process-wide sequence numbers and tags. The stack
 * calls share one lookup, while the two counters are separate atomics, so numbering works with no
 * stacks installed.
 */
#include "agent/classic/Quorvane/Instrumentation/qvx_thread_info.h"

#include <atomic>
#include <limits>

#include "agent/classic/Quorvane/Startup/qvx_globals.h"
#include "agent/classic/Quorvane/Startup/qvx_log.h"
#include "agent/classic/Quorvane/Startup/qvx_self_monitoring_protocol.h"
#include "platform/kernel/thread_id.h"

namespace qvx {

namespace {
std::atomic<uint32_t> lifecycleSequence{1};
std::atomic<int32_t> actionTag{0};

// Looked up anew on each call, so stacks installed later are found; the returned shared_ptr keeps
// them alive until the call ends.
std::shared_ptr<QVXThreadActionStacks> stacks() {
  return ServiceSlot<QVXThreadActionStacks>::get();
}
}  // namespace

void QVXThreadInfo::addAction(const std::shared_ptr<QVXAction>& action) {
  if (auto s = stacks()) s->addAction(action);
}

void QVXThreadInfo::removeAction(const std::shared_ptr<QVXAction>& action,
                                 std::optional<int32_t> threadId) {
  if (auto s = stacks()) s->removeAction(action, threadId);
}

void QVXThreadInfo::addLifecycleAction(const std::shared_ptr<QVXAction>& action) {
  if (auto s = stacks()) s->addLifecycleAction(action);
}

void QVXThreadInfo::removeLifecycleAction(const std::shared_ptr<QVXAction>& action,
                                          std::optional<int32_t> threadId) {
  if (auto s = stacks()) s->removeLifecycleAction(action, threadId);
}

std::shared_ptr<QVXAction> QVXThreadInfo::getCurrentActionIncludingLifecycle(bool lifecycle) {
  auto s = stacks();
  return s ? s->getCurrentActionIncludingLifecycle(lifecycle) : nullptr;
}

std::optional<int32_t> QVXThreadInfo::getThreadId() {
  const uint32_t id = platform::machThreadSelf();
  // Compared as unsigned, before the cast: 2147483647 passes, 2147483648 is reported and gives
  // none.
  if (id > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    if (auto manager = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
      manager->monitoringEventWithName(
          "SelfMonitoringErrorThreadIdOverflow",
          platform::format("Thread id value is larger than Int32.max: %ui", id));
    }
    return std::nullopt;
  }
  return static_cast<int32_t>(id);
}

uint32_t QVXSequenceNextLifecycleSequenceNumber() {
  // fetch_add answers the old value, so the first caller gets 1 + 1 = 2. Reading the counter again
  // instead could show another thread's step.
  const uint32_t value = lifecycleSequence.fetch_add(1) + 1;
  QVXLog(All, action, "New lifecycle sequence num = %i", static_cast<int32_t>(value));
  return value;
}

int32_t QVXSequenceNextTag() {
  return actionTag.fetch_add(1) + 1;
}

}  // namespace qvx

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace qvx {

class QVXAction;
class QVXTagInfo;

// The open actions of every thread: per thread id, a stack of user actions and a stack of
// lifecycle actions (last pushed = innermost). A thread has an entry only while one of its stacks
// holds an action. One process-wide map under one lock, which takes part in no lock order: the
// innermost action is taken under it and its fields are read after.
//
// A thread whose id does not fit a signed 32-bit integer has no entry: pushes and removals do
// nothing, and the queries answer as for a thread with nothing open.
class QVXThreadInfo {
 public:
  // The calling thread's kernel id; none (reported as the self-monitoring event
  // "SelfMonitoringErrorThreadIdOverflow") when it does not fit a signed 32-bit integer.
  static std::optional<int32_t> getThreadId();

  // Pushes on the calling thread's user-action stack (a second push stands twice).
  static void addAction(const std::shared_ptr<QVXAction>& action);
  // Removes every occurrence from the user-action stack of the given thread.
  static void removeAction(const std::shared_ptr<QVXAction>& action,
                           std::optional<int32_t> threadId);
  static void addLifecycleAction(const std::shared_ptr<QVXAction>& action);
  static void removeLifecycleAction(const std::shared_ptr<QVXAction>& action,
                                    std::optional<int32_t> threadId);
  // The calling thread's innermost user action; else, with `lifecycle`, its innermost lifecycle
  // action; else none. User actions win whatever the order of opening.
  static std::shared_ptr<QVXAction> getCurrentActionIncludingLifecycle(bool lifecycle);
  // Session identity and tag of that action: a lifecycle action's tag is negated; with nothing
  // open, tag 0 and session sequence -1.
  static QVXTagInfo getCurrentTagIdIncludingLifecycle(bool lifecycle);
};

namespace qvx_thread_info_detail {
// Tests: how many threads have an entry.
std::size_t entryCount();
}  // namespace qvx_thread_info_detail

// The process-wide counters, each one atomic step, so concurrent callers never get the same
// number. The action tag counter starts at 0 (the first tag is 1), the lifecycle sequence counter
// at 1 (the first number is 2).
int32_t QVXSequenceNextTag();
// Logs the new number.
int32_t QVXSequenceNextLifecycleSequenceNumber();
// Adds `count` at once (reserving numbers) and answers the new value; no log line.
int32_t QVXSequenceIncrementLifecycleSequenceNumber(int32_t count);

}  // namespace qvx

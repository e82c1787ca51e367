/*
 * Keeps track of which actions are open on which thread and hands out the process-wide tag and
 * sequence numbers. Opening an action pushes it on a stack of the calling thread, closing it
 * removes it by thread id, and the queries look at the top of the calling thread's stacks. All
 * stacks sit in one map behind one lock, while the two counters are atomics that need no lock.
 */
#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "platform/kernel/thread_id.h"

namespace qvx {

namespace {

std::atomic<int32_t> lifecycleSequence{1};
std::atomic<int32_t> actionTag{0};

using Stack = std::vector<std::shared_ptr<QVXAction>>;

// The stacks hold shared pointers, so an action stays alive at least until it is removed here.
struct Entry {
  Stack actions;
  Stack lifecycleActions;
};

struct ThreadData {
  std::mutex lock;
  std::unordered_map<int32_t, Entry> entries;
};

// Made on first use and never destroyed, so threads still running at exit find it.
ThreadData& threadData() {
  static ThreadData* data = new ThreadData;
  return *data;
}

// The member pointer selects the stack, so user and lifecycle actions share this code.
void push(Stack Entry::*stack, const std::shared_ptr<QVXAction>& action) {
  // The id is fetched before the lock is taken, because an overflowing id calls out to the
  // self-monitoring manager, which must not happen under the lock.
  const auto thread = QVXThreadInfo::getThreadId();
  if (!thread) return;
  auto& data = threadData();
  std::lock_guard guard(data.lock);
  (data.entries[*thread].*stack).push_back(action);
}

// The thread is passed in because an action may be closed on another thread than the one that
// opened it; a missing id removes nothing.
void remove(Stack Entry::*stack, const std::shared_ptr<QVXAction>& action,
            std::optional<int32_t> thread) {
  if (!thread) return;
  auto& data = threadData();
  std::lock_guard guard(data.lock);
  const auto found = data.entries.find(*thread);
  if (found == data.entries.end()) return;
  // Compares pointers and takes out matches at any depth, so actions need not be closed in the
  // reverse order of opening.
  std::erase(found->second.*stack, action);
  // The entry goes only when both stacks are empty; erasing it earlier would lose open actions of
  // the other kind.
  if (found->second.actions.empty() && found->second.lifecycleActions.empty()) {
    data.entries.erase(found);
  }
}

// The innermost action of the calling thread and whether it is a lifecycle action.
std::pair<std::shared_ptr<QVXAction>, bool> innermost(bool lifecycle) {
  const auto thread = QVXThreadInfo::getThreadId();
  if (!thread) return {nullptr, false};
  auto& data = threadData();
  std::lock_guard guard(data.lock);
  const auto found = data.entries.find(*thread);
  if (found == data.entries.end()) return {nullptr, false};
  // The shared pointer is copied under the lock, so the action remains valid for the caller even
  // if another thread removes it right after.
  if (!found->second.actions.empty()) return {found->second.actions.back(), false};
  if (lifecycle && !found->second.lifecycleActions.empty()) {
    return {found->second.lifecycleActions.back(), true};
  }
  return {nullptr, false};
}

}  // namespace

std::optional<int32_t> QVXThreadInfo::getThreadId() {
  const uint32_t id = platform::machThreadSelf();
  // Compared as unsigned: 2147483647 still passes, 2147483648 is reported and gives no id.
  if (id > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) [[unlikely]] {
    if (auto manager = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
      manager->monitoringEventWithName(
          "SelfMonitoringErrorThreadIdOverflow",
          platform::format("Thread id value is larger than Int32.max: %ui", id));
    }
    return std::nullopt;
  }
  return static_cast<int32_t>(id);
}

void QVXThreadInfo::addAction(const std::shared_ptr<QVXAction>& action) {
  push(&Entry::actions, action);
}

void QVXThreadInfo::removeAction(const std::shared_ptr<QVXAction>& action,
                                 std::optional<int32_t> threadId) {
  remove(&Entry::actions, action, threadId);
}

void QVXThreadInfo::addLifecycleAction(const std::shared_ptr<QVXAction>& action) {
  push(&Entry::lifecycleActions, action);
}

void QVXThreadInfo::removeLifecycleAction(const std::shared_ptr<QVXAction>& action,
                                          std::optional<int32_t> threadId) {
  remove(&Entry::lifecycleActions, action, threadId);
}

std::shared_ptr<QVXAction> QVXThreadInfo::getCurrentActionIncludingLifecycle(bool lifecycle) {
  return innermost(lifecycle).first;
}

QVXTagInfo QVXThreadInfo::getCurrentTagIdIncludingLifecycle(bool lifecycle) {
  QVXTagInfo info;
  const auto [action, isLifecycle] = innermost(lifecycle);
  if (!action) return info;
  // Without a measurement the session fields keep their defaults, but the tag is still set below.
  if (const auto record = action->measurement()) {
    info.setSessionId(record->sessionId());
    info.setVisitorId(record->visitorId().value_or(0));
    info.setSessionSequence(record->sessionSequence());
  }
  // The sign tells the two kinds apart: tag 7 is answered as 7 for a user action and as -7 for a
  // lifecycle action.
  info.setTagId(isLifecycle ? 0 - action->tagId() : action->tagId());
  return info;
}

namespace qvx_thread_info_detail {
std::size_t entryCount() {
  auto& data = threadData();
  std::lock_guard guard(data.lock);
  return data.entries.size();
}
}  // namespace qvx_thread_info_detail

namespace {
// The value after adding `count` to `old`, wrapping as the atomic update itself does.
int32_t added(int32_t old, int32_t count) {
  // Goes through unsigned because signed overflow is undefined: 2147483647 plus 1 gives
  // -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(old) + static_cast<uint32_t>(count));
}
}  // namespace

int32_t QVXSequenceNextTag() {
  // fetch_add answers the old value, so the new one is computed from it; a second read of the
  // counter could already include another thread's step.
  return added(actionTag.fetch_add(1), 1);
}

int32_t QVXSequenceNextLifecycleSequenceNumber() {
  const int32_t value = added(lifecycleSequence.fetch_add(1), 1);
  QVXLog(All, action, "New lifecycle sequence num = %i", value);
  return value;
}

int32_t QVXSequenceIncrementLifecycleSequenceNumber(int32_t count) {
  // With the counter at 1 and a count of 5 the answer is 6, and the caller owns the numbers 2 to
  // 6.
  return added(lifecycleSequence.fetch_add(count), count);
}

}  // namespace qvx

// Automatic actions of the instrumentation (record type 6) and the lifecycle actions of view
// controllers, which have no record of their own.

#include <algorithm>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Actions/qvx_action_support.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"

namespace qvx {

using namespace action_detail;

// Opens, times and ends two kinds of action that share one class: automatic ones, which carry a
// record, and lifecycle ones, which have just a name and a link to a parent. Entering and leaving
// both pass the automatic-action gate and a running check first. Ending goes through beginEnd, so
// when several callers end the same action, one of them does the work. A lifecycle action hands
// its end time to its parent, and leaveInternalAction may later use that time as the parent's own
// stop. The record is completed before internalLeaveUpdateExternals(true) is called.
QVXAction::Ptr QVXAction::enterInternalActionWithName(const Text& name,
                                                      const OptionalDate& startTime,
                                                      bool lifecycleFlag, bool delayTimeout,
                                                      uint32_t actionGroup) {
  if (!autoActionsGate().allowed()) return nullptr;
  // Drawn before the name and running checks, so a refused call still uses up a sequence number.
  const uint32_t sequence = QVXSequenceNextLifecycleSequenceNumber();
  QVXLog(All, action, "enterInternalActionWithName: %@", name);
  if (!validName(name) || !runningOrRecord()) return nullptr;
  const platform::Date start = startTime.value_or(agentNow());
  // Created without a name; the name is copied from the record below, so action and record agree
  // even if the record altered it.
  auto action = makeAction(std::nullopt);
  action->createdForLifecycle_ = lifecycleFlag;
  action->delayTimeout_ = delayTimeout;
  action->actionGroup_ = actionGroup;
  std::optional<QVXError> error;
  auto record = QVXMeasurement::intervalEventWithSessionIdentification(
      currentSession(), name, start, action->tagId_, 0, action->getRealReferenceTimestamp(), &error,
      sequence);
  action->setMeasurement(record);
  action->setFilteredName(record->name());
  if (error) recordTruncatedName();
  record->setEventType(QVXEventTypeAutoAction);
  record->setCustomValue(static_cast<uint32_t>(action->threadId().value_or(0)));
  if (auto manager = QVXSendIntervalManager::sharedInstance()) manager->actionEntered(action);
  QVXLog(All, action, "Internal action created with tagID %d ==> action=%@", action->tagId_,
         action);
  return action;
}

QVXAction::Ptr QVXAction::enterLifecycleActionWithControllerName(const Text& controllerName,
                                                                 const Ptr& parentAction) {
  if (!autoActionsGate().allowed()) return nullptr;
  QVXLog(All, action, "enterLifecycleActionWithControllerName: %@", controllerName);
  std::optional<QVXError> error;
  // Sanitized before validName, so the check applies to the name that will really be stored.
  const auto name = qvx_sanitizeString(
      controllerName ? platform::Value(*controllerName) : platform::Value(), &error);
  if (!validName(name) || !runningOrRecord()) return nullptr;
  if (error) recordTruncatedName();
  auto action = makeAction(name);
  {
    // The lock's scope ends before addLifecycleChild takes the parent's objectLock_, so the two
    // locks are not nested.
    std::lock_guard lock(action->propertyLock_);
    action->parentAction_ = parentAction;
  }
  // Parent and child now hold shared pointers to each other; removeLifecycleChild breaks the
  // parent's side of that cycle.
  if (parentAction) parentAction->addLifecycleChild(action);
  QVXThreadInfo::addLifecycleAction(action);
  QVXLog(All, action, "Lifecycle action created with tagID %d parentTagId %d ==> action=%@",
         action->tagId_, parentAction ? parentAction->tagId() : 0, action);
  return action;
}

int32_t QVXAction::leaveInternalAction() {
  if (!autoActionsGate().allowed()) return 1;
  QVXLog(All, action, "leaveInternalAction: %@ tagID: %d", filteredName(), tagId_);
  if (!running()) return 1;
  // Comes after the running check, so a call made while the agent is not running returns 1 and
  // leaves the action open.
  if (!beginEnd(EndState::left)) return alreadyEndedStatus();
  const auto record = actionMeasurement();
  if (!record) {
    internalLeaveUpdateExternals(false);
    return QVXActionStatusNoRecord;
  }
  const OptionalDate start = record->startTimestamp();
  const auto after = [&start](const OptionalDate& date) {
    return date && (!start || *start < *date);
  };
  // The latest stop among the children still listed that have already been left.
  OptionalDate childrenStop;
  // Walks a copy of the list. Cancelled children are skipped because left() is false for them.
  for (const auto& child : childActions()) {
    const auto childRecord = child->left() ? child->actionMeasurement() : nullptr;
    const auto stop = childRecord ? childRecord->stopTimestamp() : std::nullopt;
    if (stop && (!childrenStop || *childrenStop < *stop)) childrenStop = stop;
  }
  platform::Date stop;
  {
    std::lock_guard lock(objectLock_);
    // The record's own stop wins, then the children's, then the lifecycle end; a later
    // latestChildStoptime_ overrides whichever was chosen. With start 10, children's stop 12 and
    // lifecycle end 15, the result is 12, or 13 if latestChildStoptime_ is 13.
    OptionalDate chosen = record->stopTimestamp();
    if (!chosen && after(childrenStop)) chosen = childrenStop;
    if (!chosen && after(lifecycleEndTime_)) chosen = lifecycleEndTime_;
    if (latestChildStoptime_ && (!chosen || *chosen < *latestChildStoptime_)) {
      chosen = latestChildStoptime_;
    }
    // With no candidate the action lasts one millisecond, so its duration is not zero when a start
    // is known.
    if (!chosen) chosen = start.value_or(agentNow()).addingTimeInterval(0.001);
    stop = *chosen;
    record->setStopTimestamp(stop);
  }
  record->setDuration(start ? stop.timeIntervalSinceDate(*start) : 0.0);
  // Replaces the thread id stored on entry with that of the thread leaving the action.
  record->setCustomValue(static_cast<uint32_t>(QVXThreadInfo::getThreadId().value_or(0)));
  record->setLifecycleSequence1(QVXSequenceNextLifecycleSequenceNumber());
  QVXLog(All, action, "Inserting measurement into DB queue");
  internalLeaveUpdateExternals(true);
  return agentStatus();
}

void QVXAction::discardInternalAction() {
  if (!autoActionsGate().allowed()) return;
  QVXLog(All, action, "discardInternalAction: %@ tagID: %d", filteredName(), tagId_);
  // Ends as left, not cancelled, and passes false because no record was queued.
  if (running() && beginEnd(EndState::left)) internalLeaveUpdateExternals(false);
}

int32_t QVXAction::leaveLifecycleActionWithEndTime(const OptionalDate& endTime) {
  if (!autoActionsGate().allowed()) return 1;
  QVXLog(All, action, "leaveLifecycleAction: %@ tagID: %d", filteredName(), tagId_);
  if (!running()) return 1;
  if (!beginEnd(EndState::left)) return alreadyEndedStatus();
  // Needs an action owned by a shared_ptr; this reference also keeps it alive while the lists
  // below drop theirs.
  const auto self = shared_from_this();
  QVXThreadInfo::removeLifecycleAction(self, threadId());
  if (auto parent = getParentAction()) parent->removeLifecycleChild(self, endTime);
  return agentStatus();
}

void QVXAction::addLifecycleChild(const Ptr& child) {
  std::lock_guard lock(objectLock_);
  lifecycleActions_.push_back(child);
}

void QVXAction::removeLifecycleChild(const Ptr& child, const OptionalDate& endTime) {
  std::lock_guard lock(objectLock_);
  std::erase(lifecycleActions_, child);
  // Keeps the latest end: children ending at 5 and then 3 leave 5. A missing end time changes
  // nothing here, yet the action still stops counting as empty.
  if (endTime && (!lifecycleEndTime_ || *lifecycleEndTime_ < *endTime)) lifecycleEndTime_ = endTime;
  empty_ = false;
}

bool QVXAction::hasActiveLifecycle() {
  std::lock_guard lock(objectLock_);
  return !lifecycleActions_.empty();
}

void QVXAction::resetDelayedTimeout() {
  delayTimeout_ = false;
  // Measures from the latest lifecycle end if there is one: with start 10, lifecycle end 14 and
  // now 16, it adds 2 rather than 6. Without any start, nothing is added.
  if (const auto start = getStartTime()) {
    incrementDelayedTimeoutInterval(agentNow().timeIntervalSinceDate(*start));
  }
}

void QVXAction::incrementDelayedTimeoutInterval(double seconds) {
  delayedTimeoutInterval_.fetch_add(seconds);
}

QVXAction::OptionalDate QVXAction::getStartTime() {
  if (auto end = lifecycleEndTime()) return end;
  const auto record = actionMeasurement();
  return record ? record->startTimestamp() : std::nullopt;
}

void QVXAction::setName(const Text& name) {
  QVXLog(All, action, "renaming internal action from \"%@\" to \"%@\" tagID: %d", filteredName(),
         name, tagId_);
  if (auto record = actionMeasurement()) {
    record->setName(name);
    record->setModifiedName(true);
    // Read back from the record instead of using the argument, since setName may have changed it.
    setFilteredName(record->name());
    return;
  }
  std::optional<QVXError> error;
  const auto sanitized =
      qvx_sanitizeString(name ? platform::Value(*name) : platform::Value(), &error);
  if (error) QVXLog(All, action, "truncated name: %@", sanitized);
  setFilteredName(sanitized);
}

}  // namespace qvx

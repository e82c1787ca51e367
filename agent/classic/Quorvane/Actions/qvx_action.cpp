/*
 * Opens, nests, ends and cancels user actions, which form a tree and carry a measurement record.
 * Entering creates the action, attaches its record and registers it with its thread and the
 * send-interval manager. Leaving stamps the record and queues it for storage; cancelling queues
 * its deletion. An atomic end state lets one leave or cancel win, and the winner ends its children
 * before it detaches from its parent. Separate locks guard the properties, the child list, the
 * tree budget, the web request ids and the remaining state, while the budget counters used are
 * those of the root.
 */
#include "agent/classic/Quorvane/Actions/qvx_action.h"

#include <algorithm>
#include <any>
#include <mutex>

#include "agent/classic/Quorvane/Actions/qvx_action_support.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_stored_measurement_reads.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/values/text_appender.h"

namespace qvx {

using namespace action_detail;

namespace {

int boolText(bool value) {
  return value ? 1 : 0;
}

const char* yesNo(bool value) {
  return value ? "YES" : "NO";
}

// "<Class 0x...>(<Element 0x...>...)", or "(null)" for a missing list, written onto `out`.
void appendListText(platform::TextAppender& out, const std::vector<QVXAction::Ptr>* list,
                    const void* address) {
  if (list == nullptr) {
    out.literal("(null)");
    return;
  }
  out.address("<NSMutableArray ", address).literal(">(");
  for (const auto& element : *list) {
    // Elements are shown by address only. An action's description contains its parent's, so
    // describing children here would recurse without end.
    out.address("<QVXAction ", element.get()).character('>');
  }
  out.character(')');
}

// The behaviour object shared by all actions; the mutex guards both its first fetch and its
// replacement.
struct Behaviour {
  std::mutex mutex;
  std::shared_ptr<QVXAgentBehaviour> instance;
};

Behaviour& behaviourCache() {
  static Behaviour& cache = *new Behaviour;  // never destroyed: actions outlive statics
  return cache;
}

}  // namespace

QVXAction::QVXAction() {
  // Without a current session the reference timestamp stays unset.
  if (const auto session = currentSession()) referenceTimestamp_ = session->startedTimestamp();
}

std::shared_ptr<QVXAgentBehaviour> QVXAction::agentBehaviour() {
  auto& cache = behaviourCache();
  std::lock_guard lock(cache.mutex);
  if (!cache.instance) cache.instance = QVXAgentBehaviour::sharedInstance();
  return cache.instance;
}

// Passing null empties the cache, and the next agentBehaviour() fetches the shared instance again.
void QVXAction::setAgentBehaviour(std::shared_ptr<QVXAgentBehaviour> behaviour) {
  auto& cache = behaviourCache();
  std::lock_guard lock(cache.mutex);
  cache.instance = std::move(behaviour);
}

// ---- Opening ----

QVXAction::Ptr QVXAction::makeAction(const Text& filteredName) {
  auto action = std::make_shared<QVXAction>();
  action->tagId_ = QVXSequenceNextTag();
  // The entering thread is remembered because the action may end on another one, yet must be
  // removed from the list of the thread that entered it.
  action->threadId_ = QVXThreadInfo::getThreadId();
  action->filteredName_ = filteredName;
  return action;
}

namespace {

// Opening steps shared by root and child user actions once the action object exists.
void finishUserAction(const QVXAction::Ptr& action,
                      const std::shared_ptr<QVXSessionIdentificationProtocol>& session,
                      const QVXAction::Text& name, int32_t enclosingTag,
                      const QVXAction::OptionalDate& referenceTimestamp) {
  std::optional<QVXError> error;
  auto record = QVXMeasurement::intervalEventWithSessionIdentification(
      session, name, agentNow(), action->tagId(), enclosingTag, referenceTimestamp, &error, 0);
  action->setMeasurement(record);
  // The name is read back from the record, so that the action and its record agree even when the
  // record has shortened it.
  action->setFilteredName(record->name());
  // An error does not stop the opening: it is noted as a truncated name and the action is
  // registered all the same.
  if (error) recordTruncatedName();
  // Holds the entering thread's id while the action is open, 0 if there is none;
  // completeAndQueue() replaces it with the leaving thread's id.
  record->setCustomValue(static_cast<uint32_t>(action->threadId().value_or(0)));
  QVXThreadInfo::addAction(action);
  if (auto manager = QVXSendIntervalManager::sharedInstance()) manager->actionEntered(action);
  QVXLog(All, action, "Action created: action=%@, tagID=%d", action, action->tagId());
}

}  // namespace

QVXAction::Ptr QVXAction::enterActionWithName(const Text& name) {
  const Gate allowed = userActionsGate();
  if (!allowed.allowed()) {
    QVXLog(All, action, "Not entering action, capturing: %d, allows actions: %d",
           boolText(allowed.execution), boolText(allowed.permission));
    return nullptr;
  }
  QVXLog(All, action, "enterActionWithName: %@", name);
  if (!validName(name) || !runningOrRecord()) return nullptr;
  auto action = makeAction(std::nullopt);
  // A root action has 0 as its enclosing tag, the value parentTagId() also gives when there is no
  // parent.
  finishUserAction(action, currentSession(), name, 0, std::nullopt);
  return action;
}

QVXAction::Ptr QVXAction::enterActionWithName(const Text& name, const Ptr& parentAction) {
  const Gate allowed = userActionsGate();
  if (!allowed.allowed()) {
    QVXLog(All, action, "Not entering action, capturing: %d, allows actions: %d",
           boolText(allowed.execution), boolText(allowed.permission));
    return nullptr;
  }
  // The depth counts the parent's own ancestors, so a root has 0. Were the limit 10, a parent at
  // depth 9 would still take a child, which then lies at depth 10, and a parent at depth 10 would
  // be refused.
  if (parentAction && parentAction->parentTreeDepth() >= ClassicRoadLimits::maxActionDepthCount) {
    QVXLog(Warning, action,
           "failed to add action '%@' to parent '%@' as it exceeded max depth of %d", name,
           parentAction->filteredName(), static_cast<int>(ClassicRoadLimits::maxActionDepthCount));
    return nullptr;
  }
  QVXLog(All, action, "enterActionWithName:parentAction: %@", name);
  // A missing or already left parent does not lose the action: the error is recorded and the
  // action is opened as a root instead.
  if (!parentAction || parentAction->left()) {
    QVXLog(All, action, "Parent action for action '%@' is invalid: %@", name,
           parentAction ? parentAction->filteredName() : std::nullopt);
    QVXGlobals::sharedInstance()->updateError(-5, "Invalid parent action");
    return enterActionWithName(name);
  }
  if (!validName(name) || !runningOrRecord()) return nullptr;
  // Asked after the name and running checks, because a granted request uses up a place in the
  // tree's budget and a refused one counts as a dropped action. removeChild() does not lower the
  // count, so children that have ended still weigh on it.
  if (!parentAction->incrementTreeSizeIfAllowed()) {
    QVXLog(Warning, action,
           "Discarding an action with name %@, exceeded parent action tree size limit.", name);
    return nullptr;
  }
  auto action = makeAction(std::nullopt);
  {
    std::lock_guard lock(action->propertyLock_);
    action->parentAction_ = parentAction;
  }
  // Parent and child now own each other through shared pointers. Ending the child must take it off
  // this list, or neither would be freed.
  parentAction->addChild(action);
  std::shared_ptr<QVXSessionIdentificationProtocol> parentSession;
  if (auto parentRecord = parentAction->actionMeasurement())
    parentSession = parentRecord->sessionIdent();
  // The parent's session is preferred, so that a child stays in the session its parent was opened
  // in even if the current one has changed since.
  if (!parentSession) parentSession = currentSession();
  std::shared_ptr<QVXSessionIdentificationProtocol> session;
  if (parentSession) {
    // The child gets a session object of its own, built from the parent's, rather than sharing
    // that one.
    session = std::make_shared<QVXSessionIdentification>(
        QVXSessionIdentification::fromSessionIdentification(*parentSession));
  }
  // The reference timestamp is looked up through the parent link, so the link has to be set before
  // this call.
  finishUserAction(action, session, name, parentAction->tagId(),
                   action->getRealReferenceTimestamp());
  return action;
}

// ---- Ending ----

bool QVXAction::beginEnd(EndState to) {
  EndState expected = EndState::open;
  return endState_.compare_exchange_strong(expected, to);
}

int32_t QVXAction::alreadyEndedStatus() const {
  return cancelled() ? QVXActionStatusAlreadyCancelled : QVXActionStatusAlreadyLeft;
}

// Ends the children newest first: a, b, c are ended as c, b, a. The walk uses a copy because an
// ending child calls removeChild() on this action, which erases from the list itself. That call
// also takes the child lock again on the same thread while it is held here, so the lock has to
// allow re-entry.
template <class End>
void QVXAction::endChildren(End end) {
  std::lock_guard lock(childActionsLock_);
  const std::vector<Ptr> snapshot = childActions_;
  for (auto child = snapshot.rbegin(); child != snapshot.rend(); ++child) end(**child);
  // Drops children whose end was refused and which therefore did not remove themselves.
  childActions_.clear();
}

int32_t QVXAction::leaveActionIncludingAutoUserActions(bool includeAutoUserActions) {
  const Gate allowed = userActionsGate();
  if (!allowed.allowed()) {
    QVXLog(All, action, "Not leaving action, capturing: %d, allows actions: %d",
           boolText(allowed.execution), boolText(allowed.permission));
    return 1;
  }
  QVXLog(All, action, "leaveActionIncludingAutoUserActions: %@ tagID: %d", filteredName(), tagId_);
  if (!running()) return 1;
  auto record = actionMeasurement();
  // Tested before the end state changes, so an automatic action that is passed over stays open and
  // can be left later. Children of a leaving action are left with true and do not stop here.
  if (!includeAutoUserActions && record && record->eventType() == QVXEventTypeAutoAction) return 1;
  if (!beginEnd(EndState::left)) return alreadyEndedStatus();

  endChildren([](QVXAction& child) { child.leaveActionIncludingAutoUserActions(true); });
  // Taken after the children have left, so that the parent's stop time covers theirs.
  const platform::Date stop = agentNow();
  const auto self = shared_from_this();
  // The stop time goes along so that the parent can keep the latest one among its children.
  if (auto parent = getParentAction()) parent->removeChild(self, stop);
  QVXThreadInfo::removeAction(self, threadId());
  if (!record) {
    // Nothing to queue, but the send-interval registration still ends.
    internalLeaveUpdateExternals(false);
    return QVXActionStatusNoRecord;
  }
  const auto start = record->startTimestamp();
  // An age of exactly the limit is still sent. A record without a start time is handled like one
  // that is too old.
  if (start && stop.timeIntervalSinceDate(*start) <= ClassicRoadLimits::maxUserActionSeconds) {
    completeAndQueue(stop);
  } else {
    // Too old to send: the registration, keyed by the record, ends before the record goes.
    internalLeaveUpdateExternals(false);
    setMeasurement(nullptr);
  }
  return agentStatus();
}

// Needs a record, which the caller has checked. The stop time must be set before the final call,
// where the parent reads it from this record.
void QVXAction::completeAndQueue(const platform::Date& stop) {
  auto record = actionMeasurement();
  record->setStopTimestamp(stop);
  if (const auto start = record->startTimestamp()) {
    record->setDuration(stop.timeIntervalSinceDate(*start));
  }
  record->setCustomValue(static_cast<uint32_t>(QVXThreadInfo::getThreadId().value_or(0)));
  // Drawn on leaving, not on entering, so children, which leave first, draw their numbers before
  // their parent does.
  record->setLifecycleSequence1(QVXSequenceNextLifecycleSequenceNumber());
  QVXLog(All, action, "Inserting measurement into DB queue");
  internalLeaveUpdateExternals(true);
}

// The closing steps shared by leaving and cancelling. With recordQueued false nothing is inserted
// and the parent takes no time from the record, but the send-interval manager is still told that
// the action has left.
void QVXAction::internalLeaveUpdateExternals(bool recordQueued) {
  const auto self = shared_from_this();
  if (auto parent = getParentAction()) parent->internalChildIsLeaving(self, recordQueued);
  if (recordQueued) enqueueInsert(actionMeasurement());
  if (auto manager = QVXSendIntervalManager::sharedInstance()) manager->actionLeft(self);
  // Drops are counted on the root, so it alone reports them, once for the whole tree. Ending an
  // action does not clear its parent link, so a child that has been removed from its parent is not
  // mistaken for a root.
  if (getRoot() == self) {
    const int32_t dropped = droppedActionsNumber();
    if (dropped > 0) {
      if (auto monitor = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
        monitor->monitoringEventWithName(
            "EventThrottlingActionTreeSizeLimit",
            platform::format("The root action with id %d has exceeded child limitation of %d, "
                             "discarded %d child events",
                             tagId_, ClassicRoadLimits::maxActionTreeCount, dropped));
      }
    }
  }
}

void QVXAction::internalChildIsLeaving(const Ptr& child, bool childIsOK) {
  if (!childIsOK || !child) return;
  // Repeats the date that removeChild() may already have given; setEndTime() keeps the later one,
  // so the repeat changes nothing.
  if (auto record = child->actionMeasurement()) setEndTime(record->stopTimestamp());
}

// Cancels this action and its open children in memory and appends them to the list, children
// before their parent. No database work happens here, which lets the callers choose where the
// deletion runs. The children's own status is ignored: one that was refused or had already ended
// is simply not in the list.
int32_t QVXAction::markCancelledCollecting(std::vector<Ptr>& cancelled) {
  const Gate allowed = userActionsGate();
  if (!allowed.allowed()) {
    QVXLog(All, action, "Not cancelling action, capturing: %d, allows actions: %d",
           boolText(allowed.execution), boolText(allowed.permission));
    return 1;
  }
  if (!running()) return 1;
  if (!beginEnd(EndState::cancelled)) return alreadyEndedStatus();
  QVXLog(All, action, "cancelAction: %@ tagID: %d", filteredName(), tagId_);
  endChildren([&cancelled](QVXAction& child) { child.markCancelledCollecting(cancelled); });
  const auto self = shared_from_this();
  cancelled.push_back(self);
  if (auto parent = getParentAction()) parent->removeChild(self, agentNow());
  QVXThreadInfo::removeAction(self, threadId());
  return QVXActionStatusDone;
}

int32_t QVXAction::cancelAction() {
  std::vector<Ptr> cancelled;
  const int32_t marked = markCancelledCollecting(cancelled);
  if (marked != QVXActionStatusDone) return marked;
  // The deletion waits for the database queue, so it runs in the background. The closure's copy of
  // the list keeps the actions alive until then, and the caller gets the agent's status, not the
  // outcome of the deletion.
  platform::DispatchQueue::global(platform::DispatchQoS::background)->async([cancelled] {
    deleteMeasurementsForCancelledActions(cancelled);
  });
  return agentStatus();
}

// Like cancelAction(), but deletes on the calling thread, so it can block and returns the result
// of the deletion.
int32_t QVXAction::cancelActionInternal() {
  std::vector<Ptr> cancelled;
  const int32_t marked = markCancelledCollecting(cancelled);
  if (marked != QVXActionStatusDone) return marked;
  return deleteMeasurementsForCancelledActions(cancelled);
}

int32_t QVXAction::deleteMeasurementsForCancelledActions(const std::vector<Ptr>& actions) {
  int32_t result = QVXActionStatusNoRecord;
  // The last status wins. The action that was cancelled comes after its children in the list, so
  // the result is its own; an empty list gives QVXActionStatusNoRecord.
  for (const auto& action : actions) result = action->deleteCancelledActionMeasurements();
  return result;
}

int32_t QVXAction::deleteCancelledActionMeasurements() {
  std::vector<std::shared_ptr<QVXMeasurement>> records;
  const auto record = actionMeasurement();
  if (record) records.push_back(record);
  std::shared_ptr<QVXSessionIdentificationProtocol> session =
      record ? record->sessionIdent() : nullptr;
  if (!session) session = currentSession();
  const auto globals = QVXGlobals::sharedInstance();
  const auto db = globals->dbManager();
  // Waiting first lets inserts that are still queued reach the store, so that the read below finds
  // them.
  if (db) db->waitUntilQueueEmpty();
  if (const auto sql = globals->storedMeasurementReads(); sql && session) {
    auto stored = sql->getMeasurementsForSessionIdentification(*session, tagId_);
    records.insert(records.end(), stored.begin(), stored.end());
  }
  if (records.empty()) return QVXActionStatusNoRecord;
  // The list is moved into the request, so the test for emptiness has to come before this line.
  if (db) db->enqueueCategory(QVXDBCategoryDeleteMeasurements, std::any(std::move(records)));
  QVXLog(All, action, "Inserting measurements DELETION into DB queue");
  internalLeaveUpdateExternals(false);
  return agentStatus();
}

// ---- Tree ----

uint32_t QVXAction::parentTreeDepth() const {
  uint32_t depth = 0;
  for (auto parent = getParentAction(); parent; parent = parent->getParentAction()) ++depth;
  QVXLog(All, action, "parent tree depth for action '%@': %d", filteredName(),
         static_cast<int>(depth));
  return depth;
}

QVXAction::Ptr QVXAction::getRoot() {
  Ptr action = shared_from_this();
  // The bound is enough to reach the root. With a limit of 10, entering allows a depth of 10 at
  // most, and 10 steps up from there end at the root.
  for (uint32_t step = 0; step < ClassicRoadLimits::maxActionDepthCount; ++step) {
    auto parent = action->getParentAction();
    if (!parent) break;
    action = std::move(parent);
  }
  return action;
}

bool QVXAction::incrementTreeSizeIfAllowed() {
  const auto root = getRoot();
  // Test and increment share the root's lock, so two threads entering children anywhere in the
  // tree cannot both take the last place.
  std::lock_guard lock(root->budgetLock_);
  if (root->totalTreeSize_ < ClassicRoadLimits::maxActionTreeCount) {
    ++root->totalTreeSize_;
    return true;
  }
  ++root->droppedActionsNumber_;
  return false;
}

bool QVXAction::addChild(const Ptr& child) {
  std::lock_guard lock(childActionsLock_);
  childActions_.push_back(child);
  return true;
}

void QVXAction::removeChild(const Ptr& child, const OptionalDate& stopTime) {
  {
    std::lock_guard lock(childActionsLock_);
    // A child that is no longer in the list is no error; its stop time is still taken into account
    // below.
    std::erase(childActions_, child);
  }
  setEndTime(stopTime);
}

void QVXAction::setEndTime(const OptionalDate& date) {
  if (!date) return;
  std::lock_guard lock(objectLock_);
  // Keeps the maximum: after a child that stopped at second 20, one that stopped at second 15
  // changes nothing.
  if (!latestChildStoptime_ || *latestChildStoptime_ < *date) latestChildStoptime_ = date;
}

QVXAction::OptionalDate QVXAction::getRealReferenceTimestamp() const {
  // Climbs to the root and returns its timestamp, so the whole tree is measured from one
  // reference. The value a child's constructor took from the session is not used here.
  if (auto parent = getParentAction()) return parent->getRealReferenceTimestamp();
  return referenceTimestamp();
}

int32_t QVXAction::parentTagId() const {
  auto parent = getParentAction();
  return parent ? parent->tagId() : 0;
}

std::string QVXAction::description() const {
  // Room for an action with its measurement, so that the text grows at most once.
  std::string text;
  text.reserve(2048);
  describeInto(text);
  return text;
}

void QVXAction::describeInto(std::string& text) const {
  // The fields behind the property lock are read under one lock, and described after it: the
  // parent's description takes the parent's locks, which are taken before a child's.
  Ptr parent;
  Text name;
  std::optional<int32_t> thread;
  std::shared_ptr<QVXMeasurement> measurement;
  {
    std::lock_guard lock(propertyLock_);
    parent = parentAction_;
    name = filteredName_;
    thread = threadId_;
    measurement = measurement_;
  }
  platform::TextAppender out(text);
  out.address("<QVXAction ", this).literal("> parentAction:(");
  if (parent) {
    // Writes the parent's full description, and through it that of all further ancestors, into the
    // same string.
    parent->describeInto(out.text());
  } else {
    out.literal("(null)");
  }
  out.literal("); childActions:");
  {
    std::lock_guard lock(childActionsLock_);
    appendListText(out, &childActions_, &childActions_);
  }
  out.append("; filteredName:", name ? std::string_view(*name) : "(null)");
  out.integer("; tagId:", tagId_).append("; left:", yesNo(left()));
  if (thread) {
    out.integer("; threadId:", *thread);
  } else {
    out.literal("; threadId:(null)");
  }
  out.literal("; measurement:");
  if (measurement) {
    measurement->describeInto(out.text());
  } else {
    out.literal("(null)");
  }
  out.literal("; webRequestIds:");
  {
    std::lock_guard lock(webRequestIdsLock_);
    if (webRequestIds_) {
      out.character('(');
      for (std::size_t i = 0; i < webRequestIds_->size(); ++i) {
        if (i != 0) out.literal(", ");
        out.integer((*webRequestIds_)[i]);
      }
      out.character(')');
    } else {
      out.literal("(null)");
    }
  }
  // Held to the end of the function, since the fields from here on belong to this lock.
  std::lock_guard lock(objectLock_);
  out.literal("; lifecycleEndTime:");
  if (lifecycleEndTime_) {
    lifecycleEndTime_->describeInto(out.text());
  } else {
    out.literal("(null)");
  }
  out.append("; empty:", yesNo(empty_));
  out.append("; createdForLifecycle:", yesNo(createdForLifecycle_));
  out.literal("; lifecycleActions:");
  // An empty lifecycle list is printed as "(null)", while an empty child list above is printed as
  // a list with no elements.
  appendListText(out, lifecycleActions_.empty() ? nullptr : &lifecycleActions_,
                 &lifecycleActions_);
  out.append("; delayTimeout:", yesNo(delayTimeout_.load()));
  out.fixed("; delayedTimeoutInterval:", delayedTimeoutInterval_.load());
  out.integer("; actionGroup:", static_cast<int>(actionGroup_));
  out.finish();
}

// ---- Accessors ----

std::string QVXAction::getName() const {
  return filteredName().value_or("");
}

QVXAction::Text QVXAction::filteredName() const {
  std::lock_guard lock(propertyLock_);
  return filteredName_;
}

void QVXAction::setFilteredName(const Text& name) {
  std::lock_guard lock(propertyLock_);
  filteredName_ = name;
}

QVXAction::Ptr QVXAction::getParentAction() const {
  std::lock_guard lock(propertyLock_);
  return parentAction_;
}

std::shared_ptr<QVXMeasurement> QVXAction::actionMeasurement() const {
  std::lock_guard lock(propertyLock_);
  // The caller shares ownership, so the record it got stays valid even if leaving sets the
  // action's own pointer to null.
  return measurement_;
}

void QVXAction::setMeasurement(std::shared_ptr<QVXMeasurement> measurement) {
  std::lock_guard lock(propertyLock_);
  measurement_ = std::move(measurement);
}

std::optional<int32_t> QVXAction::threadId() const {
  std::lock_guard lock(propertyLock_);
  return threadId_;
}

QVXAction::OptionalDate QVXAction::referenceTimestamp() const {
  std::lock_guard lock(propertyLock_);
  return referenceTimestamp_;
}

QVXAction::OptionalDate QVXAction::latestChildStoptime() const {
  std::lock_guard lock(objectLock_);
  return latestChildStoptime_;
}

QVXAction::OptionalDate QVXAction::lifecycleEndTime() const {
  std::lock_guard lock(objectLock_);
  return lifecycleEndTime_;
}

std::vector<QVXAction::Ptr> QVXAction::childActions() const {
  std::lock_guard lock(childActionsLock_);
  // Returns a copy, so a caller can walk it while children are entered or ended.
  return childActions_;
}

std::vector<QVXAction::Ptr> QVXAction::lifecycleActions() const {
  std::lock_guard lock(objectLock_);
  return lifecycleActions_;
}

int32_t QVXAction::totalTreeSize() const {
  std::lock_guard lock(budgetLock_);
  return totalTreeSize_;
}

int32_t QVXAction::droppedActionsNumber() const {
  std::lock_guard lock(budgetLock_);
  return droppedActionsNumber_;
}

bool QVXAction::isEmpty() const {
  std::lock_guard lock(objectLock_);
  return empty_;
}

}  // namespace qvx

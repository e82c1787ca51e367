/*
 * Tracks the automatic user action that new work is charged to. createNewAutoUserActionWithName
 * puts an action into the shared state's current slot, and the action it replaces is closed, or
 * queued as pending while web requests or a lifecycle action are open. Lookups go through
 * checkCurrentAutoUserActionExists, which expires an overdue action before it can be handed out.
 * Requests are counted into the current action when they ask for a tag, and setWebRequestEndTime
 * later takes them out of the current or a pending one. The action slot and queue are guarded by
 * actionLock, which integrateActionLock must precede when both are held.
 */
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "agent/classic/Quorvane/Actions/qvx_action_support.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager_state.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/runtime/runtime_functions.h"

namespace qvx {

using namespace action_manager_detail;

namespace action_manager_detail {

// The state is built on the first call; C++ makes initialization of a local static thread-safe, so
// concurrent first callers share one object and the log line appears once. The object is not
// deleted, so the reference stays usable for threads still running while the process exits.
ManagerState& state() {
  static ManagerState* made = [] {
    auto* s = new ManagerState;
    QVXLog(All, hooks, "Internal Action Manager initialized");
    return s;
  }();
  return *made;
}

// Takes no lock: each flag is read on its own, so a caller that runs during an installation may
// see some kinds already updated and others not yet.
bool isExcluded(ExcludedKind kind) {
  return state().excluded[kind].load();
}

// Rounds to the nearest microsecond and clamps: 1.2345 s gives 1234500. The limit lies a little
// below the int64_t maximum, because casting a double outside the integer's range is undefined.
int64_t wholeMicroseconds(double seconds) {
  const double micro = std::round(seconds * 1e6);
  constexpr double kLimit = 9.2e18;
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // here and does not reach the cast.
  if (!(micro > -kLimit)) return -static_cast<int64_t>(kLimit);
  if (!(micro < kLimit)) return static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(micro);
}

}  // namespace action_manager_detail

namespace {

// Clamps where a plain cast would wrap: an elapsed time of 3,000,000,000 ms becomes 2,147,483,647
// and still counts as long, not as negative.
int32_t saturatedInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Closes a replaced or expired action: discarded when it is empty and empty actions are not
// sent, else left.
template <class Log>
void close(const QVXAction::Ptr& action, Log log) {
  // Both conditions must hold for a discard; an action with content is left even when empty ones
  // are not sent. The decision is taken once, so the log and the call below agree.
  const bool discard = action->isEmpty() && !agentProperties()->shouldSendEmptyAutoAction();
  // Logged before the action is ended, so the message comes ahead of whatever ending it logs.
  log(discard);
  if (discard) {
    action->discardInternalAction();
  } else {
    action->leaveInternalAction();
  }
}

// Without a measurement record the info keeps the values it came with. A record without a visitor
// id yields 0.
void copySession(QVXTagInfo& info, const QVXAction::Ptr& action) {
  if (const auto record = action->measurement()) {
    info.setSessionId(record->sessionId());
    info.setVisitorId(record->visitorId().value_or(0));
    info.setSessionSequence(record->sessionSequence());
  }
}

}  // namespace

std::string QVXInternalActionManager::formatDateIncludeMS(const platform::Date& date) {
  return date.localDescriptionWithMilliseconds();
}

// Enters the action first, offers it to the app's callback, and installs it as current only at the
// end. A refusal or a cancellation therefore returns before the previous current action is
// touched.
bool QVXInternalActionManager::createNewAutoUserActionWithName(const Text& name, bool forLifecycle,
                                                              bool delayTimeout) {
  auto& s = state();
  Text actionName = name;
  QVXAction::OptionalDate startTime;
  // The atomic exchange lets exactly one caller see true, even when threads race. The flag is used
  // up at once, so if entering this action fails, the next one gets its own name and no session
  // start time.
  if (s.firstTime.exchange(false)) {
    const auto session = action_detail::currentSession();
    const Text applName = session ? session->applName() : std::nullopt;
    actionName = platform::format("Loading %@", applName);
    if (session) startTime = session->startedTimestamp();
  }
  auto action =
      QVXAction::enterInternalActionWithName(actionName, startTime, forLifecycle, delayTimeout, 1);
  if (!action) return false;
  CreationCallback callback;
  {
    // The callback is copied under its lock and called after release, so app code may itself
    // replace the callback without blocking on this lock.
    std::lock_guard guard(s.callbackLock);
    callback = s.callback;
  }
  if (callback) {
    QVXLog(All, autoAction, "Calling auto user action creation callback");
    callback(action);
    QVXLog(All, autoAction, "Finished calling auto user action creation callback");
    if (action->cancelled()) {
      QVXLog(All, autoAction, "Discarding created auto user action due to user cancellation");
      return false;
    }
  }
  // Taken only after the callback has returned, so app code does not run under it. From here to
  // the end, retiring the old action and storing the new one are a single step for other threads.
  std::lock_guard guard(s.actionLock);
  if (const auto previous = s.current) {
    // Open requests or an active lifecycle action still have data to deliver, so such an action
    // moves to the pending list; one with neither can be closed at once.
    if (previous->webRequestCount() == 0 && !previous->hasActiveLifecycle()) {
      close(previous, [&previous](bool discard) {
        QVXLog(All, autoAction,
               discard ? "Create discarding auto user action tagID: %d"
                       : "Create leaving auto user action tagID: %d",
               previous->tagId());
      });
    } else {
      s.pending.push_back(previous);
      QVXLog(All, autoAction, "Create queueing prior auto user action tagID: %d", previous->tagId());
    }
  }
  s.current = action;
  QVXLog(All, autoAction, "Current AUA set to ==> %@", *action);
  return true;
}

// Works lazily: each call measures the action's age and, past the limit, retires it through
// removeAutoUserAction. That call takes actionLock again while it is held here, which works only
// because the lock is recursive.
QVXAction::Ptr QVXInternalActionManager::checkCurrentAutoUserActionExists() {
  auto& s = state();
  std::lock_guard guard(s.actionLock);
  const auto action = s.current;
  if (!action) return nullptr;
  const auto start = action->getStartTime();
  // An action without a start time counts as 0 ms old. Otherwise the division drops partial
  // milliseconds, so 1234500 microseconds become 1234 ms.
  const int32_t elapsedMs =
      start ? saturatedInt32(
                  wholeMicroseconds(action_detail::agentNow().timeIntervalSinceDate(*start)) / 1000)
            : 0;
  // The delay interval comes in seconds and is added to the configured time-out. With a time-out
  // of 500 ms and a delay of 1.5 s the limit is 2000 ms: at 2000 the action still counts as
  // current, at 2001 it expires.
  const double limitMs =
      static_cast<double>(agentProperties()->autoActionTimeoutMilliseconds()) +
      static_cast<double>(wholeMicroseconds(action->getDelayedTimeoutInterval())) / 1000.0;
  // A delayed time-out that has not been reset keeps the action current however old it is.
  if (action->isDelayedTimeout() || elapsedMs <= limitMs) return action;
  removeAutoUserAction();
  return nullptr;
}

void QVXInternalActionManager::removeAutoUserAction() {
  auto& s = state();
  QVXAction::Ptr action;
  {
    std::lock_guard guard(s.actionLock);
    // Emptying the slot under the lock means that of two threads expiring the same action only one
    // gets it; the other finds null and returns.
    action = std::exchange(s.current, nullptr);
    if (action && action->webRequestCount() != 0) {
      QVXLog(All, autoAction, "Get queueing expired auto user action tagID: %d", action->tagId());
      // Queued under the same lock that emptied the slot, so setWebRequestEndTime finds the action
      // either as current or as pending, with no gap between.
      s.pending.push_back(action);
      return;
    }
  }
  if (!action) return;
  close(action, [&action](bool discard) {
    QVXLog(All, autoAction,
           discard ? "Discarding expired auto user action tagID: %d"
                   : "Leaving expired auto user action tagID: %d",
           action->tagId());
  });
}

void QVXInternalActionManager::resetDelayedTimeout() {
  auto& s = state();
  std::lock_guard guard(s.actionLock);
  if (s.current && s.current->isDelayedTimeout()) {
    QVXLog(All, autoAction, "Resetting delayed timeout for current AUA");
    s.current->resetDelayedTimeout();
  }
}

void QVXInternalActionManager::setAutoUserActionCreationCallback(CreationCallback callback) {
  auto& s = state();
  CreationCallback previous;  // released outside the lock
  // Declared after previous and so destroyed before it: the lock is released first, and the old
  // callback's captured objects are destroyed outside it.
  std::lock_guard guard(s.callbackLock);
  previous = std::exchange(s.callback, std::move(callback));
}

// The lock covers the whole look-up-then-create sequence, so two concurrent calls cannot both find
// no action and each create one.
QVXAction::Ptr QVXInternalActionManager::integrateActionWithName(const Text& name) {
  QVXLog(All, autoAction, "IntegrateAction: Entering integrate action with name %@", name);
  std::lock_guard guard(state().integrateActionLock);
  auto taken = checkCurrentAutoUserActionExists();
  if (taken) {
    if (auto child = QVXAction::enterActionWithName(name, taken)) {
      QVXLog(All, autoAction, "IntegrateAction: Adding new action %@ to current AUA %@", name,
             taken->filteredName());
      // The child is left right after it is entered, so it marks a moment under the current action
      // and does not stay open.
      child->leaveActionIncludingAutoUserActions(true);
    } else {
      QVXLog(All, autoAction, "IntegrateAction: Failed to add new action %@ to current AUA %@",
             name, taken->filteredName());
    }
  } else if (createNewAutoUserActionWithName(name, false, false)) {
    taken = checkCurrentAutoUserActionExists();
    QVXLog(All, autoAction, "IntegrateAction: Created a new auto action with name %@", name);
  } else {
    QVXLog(All, autoAction, "IntegrateAction: Failed to create new auto action with name %@", name);
  }
  // Both paths are charged here, the existing parent for its child and a newly created action for
  // itself. When the limit refuses, the caller gets null.
  if (taken && !taken->incrementTreeSizeIfAllowed()) {
    QVXLog(Warning, action,
           "Discarding an action with name %@, exceeded parent action tree size limit.", name);
    return nullptr;
  }
  // Looked up again instead of returning taken, since the action may have expired or been replaced
  // in the meantime.
  return checkCurrentAutoUserActionExists();
}

QVXAction::Ptr QVXAction::integrateActionWithName(const Text& name) {
  return QVXInternalActionManager::integrateActionWithName(name);
}

QVXAction::Ptr QVXInternalActionManager::enterLifecycleActionWithControllerName(
    const Text& controllerName) {
  auto& s = state();
  // Reads the slot under the lock without an expiry check, unlike
  // checkCurrentAutoUserActionExists.
  const auto current = [&s] {
    std::lock_guard guard(s.actionLock);
    return s.current;
  };
  QVXAction::Ptr parent = current();
  if (agentProperties()->shouldInstrumentAutoUserAction()) {
    parent = checkCurrentAutoUserActionExists();
    // Asking for room also charges it, so a parent that accepts is already paid for. A full parent
    // is treated like a missing one and leads to a new action.
    if (!parent || !parent->incrementTreeSizeIfAllowed()) {
      const bool created = createNewAutoUserActionWithName(
          platform::format("Loading %@", controllerName), true, false);
      // Read again whatever the outcome: if creation failed, this is the action still in the slot,
      // or null.
      parent = current();
      // Only a new action is charged for the lifecycle child here.
      if (created && parent) parent->incrementTreeSizeIfAllowed();
    }
  }
  return QVXAction::enterLifecycleActionWithControllerName(controllerName, parent);
}

QVXTagInfo QVXInternalActionManager::getInternalActionTagIdForRequestId(uint32_t requestId) {
  if (isReactNativeApp()) {
    // In such apps the lookup waits for a running integrateActionWithName, so a request is not
    // assigned halfway through the switch to a new action.
    std::lock_guard guard(state().integrateActionLock);
    return executeGetInternalActionTagIdForRequestId(requestId);
  }
  return executeGetInternalActionTagIdForRequestId(requestId);
}

QVXTagInfo QVXInternalActionManager::executeGetInternalActionTagIdForRequestId(uint32_t requestId) {
  QVXTagInfo info;
  const auto action = checkCurrentAutoUserActionExists();
  // The request uses up a place in the action's tree. If there is no action or no room, the info
  // goes back without a tag and the request is not counted.
  if (action && action->incrementTreeSizeIfAllowed()) {
    action->addWebRequestId(requestId);
    copySession(info, action);
    info.setTagId(action->tagId());
    QVXLog(All, autoAction, "Added request %u to current auto user action %d", requestId,
           action->tagId());
  }
  return info;
}

bool QVXInternalActionManager::isReactNativeApp() {
  // The answer, as (registered class count + 1) << 1 | found, kept until a class registers.
  static std::atomic<uint64_t> kept{0};
  // The added 1 keeps a real count from matching the initial 0 in kept. With 1000 classes and a
  // match, the stored value is 1001 << 1 | 1 = 2003. Reading the count before the lookup means a
  // class registered in between makes the next call look again.
  const uint64_t count = platform::rt::registeredClassCount() + 1;
  const uint64_t known = kept.load(std::memory_order_acquire);
  if (known >> 1 == count) return (known & 1) != 0;
  const bool found = platform::NSClassFromString("RCTTouchHandler") != nullptr;
  kept.store(count << 1 | (found ? 1 : 0), std::memory_order_release);
  return found;
}

std::string QVXInternalActionManager::getWrappingActionNameForUrl(const platform::URL& url,
                                                                  bool showFullUrl) {
  if (showFullUrl) return url.absoluteString();
  // Keeps only the host, so path and query stay out of the name.
  return "WebRequest(" + url.host() + ")";
}

bool QVXInternalActionManager::setWebRequestStartTime(const platform::Date& startTime,
                                                      uint32_t requestId) {
  auto& s = state();
  std::lock_guard guard(s.actionLock);
  // Stops at the first wrapper that accepts the request id; false means none did.
  return std::any_of(s.wrappers.begin(), s.wrappers.end(), [&](const QVXAction::Ptr& wrapper) {
    return wrapper->setStartTime(startTime, requestId);
  });
}

void QVXInternalActionManager::setWebRequestEndTime(const platform::Date& endTime,
                                                    int64_t requestId, int64_t parentTagId) {
  (void)parentTagId;  // the request's own id decides
  if (!agentProperties()->shouldInstrumentAutoUserAction()) return;
  // Checked before narrowing, because -1 would otherwise turn into 4294967295 and could match
  // another request.
  if (requestId < 0 || requestId > std::numeric_limits<uint32_t>::max()) return;
  const auto id = static_cast<uint32_t>(requestId);
  auto& s = state();
  std::lock_guard guard(s.actionLock);
  // The current action is not left when its last request ends, since it can still take on more
  // work.
  if (s.current && s.current->setWebRequestEndTime(endTime, id)) {
    QVXLog(All, autoAction, "Web request %@ removed from current auto user action %d", requestId,
           s.current->tagId());
    return;
  }
  for (auto it = s.pending.begin(); it != s.pending.end(); ++it) {
    // Copied, not referenced, because the erase below destroys the list's own pointer while the
    // log still needs the action.
    const auto action = *it;
    if (!action->setWebRequestEndTime(endTime, id)) continue;
    if (action->webRequestCount() == 0) {
      action->leaveInternalAction();
      s.pending.erase(it);
      QVXLog(All, autoAction, "Last web request %@ removed from pending auto user action %d",
             requestId, action->tagId());
    } else {
      QVXLog(All, autoAction, "Web request %@ removed from pending auto user action %d", requestId,
             action->tagId());
    }
    return;
  }
}

QVXAction::Ptr QVXInternalActionManager::currentAutoUserAction() {
  auto& s = state();
  std::lock_guard guard(s.actionLock);
  return s.current;
}

std::vector<QVXAction::Ptr> QVXInternalActionManager::pendingAutoUserActions() {
  auto& s = state();
  std::lock_guard guard(s.actionLock);
  return s.pending;
}

namespace {
// Only the addresses of these three serve as keys. Distinct objects have distinct addresses, so
// the equal contents do not matter, but merging them into one variable would make the keys
// collide.
const char associatedObjectKey = 0;
const char associatedObjectLockKey = 0;
const char dequeueCellTsKey = 0;
}  // namespace

const void* QVXInternalActionManager::getAssociatedObjectKey() {
  return &associatedObjectKey;
}
const void* QVXInternalActionManager::getAssociatedObjectLockKey() {
  return &associatedObjectLockKey;
}
const void* QVXInternalActionManager::getDequeueCellTsKey() {
  return &dequeueCellTsKey;
}

std::shared_ptr<QVXInternalActionManager> QVXInternalActionManager::getTargetInstance() {
  auto& s = state();
  std::lock_guard guard(s.installLock);
  return s.targetInstance;
}

void QVXInternalActionManager::setTargetInstance(std::shared_ptr<QVXInternalActionManager> instance) {
  auto& s = state();
  std::lock_guard guard(s.installLock);
  s.targetInstance = std::move(instance);
}

// These getters read the live flags, so their answers follow a later installation.
bool QVXExcludedControlAccess::getExcludeGeneralButton() { return isExcluded(kButton); }
bool QVXExcludedControlAccess::getExcludeToolBarButton() { return isExcluded(kToolBar); }
bool QVXExcludedControlAccess::getExcludeSegmentedButton() { return isExcluded(kSegmentedControl); }
bool QVXExcludedControlAccess::getExcludeNavigationController() {
  return isExcluded(kNavigationController);
}
bool QVXExcludedControlAccess::getExcludeTableView() { return isExcluded(kTableView); }
bool QVXExcludedControlAccess::getExcludeCollectionView() { return isExcluded(kCollectionView); }
bool QVXExcludedControlAccess::getExcludeTabBar() { return isExcluded(kTabBar); }
bool QVXExcludedControlAccess::getExcludePageView() { return isExcluded(kPageView); }
bool QVXExcludedControlAccess::getExcludeDatePicker() { return isExcluded(kDatePicker); }
bool QVXExcludedControlAccess::getExcludePickerView() { return isExcluded(kPickerView); }
bool QVXExcludedControlAccess::getExcludeSlider() { return isExcluded(kSlider); }
bool QVXExcludedControlAccess::getExcludeStepper() { return isExcluded(kStepper); }
bool QVXExcludedControlAccess::getExcludeSwitch() { return isExcluded(kSwitch); }
bool QVXExcludedControlAccess::getExcludeRefreshControl() { return isExcluded(kRefreshControl); }
bool QVXExcludedControlAccess::getExcludeAlertView() { return isExcluded(kAlertView); }
bool QVXExcludedControlAccess::getExcludeAlertAction() { return isExcluded(kAlertAction); }
bool QVXExcludedControlAccess::getExcludeActionSheet() { return isExcluded(kActionSheet); }
bool QVXExcludedControlAccess::getExcludeGesture() { return isExcluded(kGesture); }

}  // namespace qvx

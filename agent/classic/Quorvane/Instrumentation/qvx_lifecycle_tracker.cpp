/*
 * Turns view appearances and application state changes into app start, display and redisplay
 * measurements. The view steps stamp times and sequence numbers on the record passed as lifedata;
 * viewDidAppearForController closes them into interval events, which createIntervalEvent queues in
 * the database. Steps are expected in the order load, will appear, did appear, did disappear, and
 * a record marked visible ignores the first three until it has disappeared. The tracker also keeps
 * weak lists of visible views. Entering the background ends their open actions, and the next
 * activation after a return to the foreground reports a redisplay for the listed views other than
 * window scenes.
 */
#include "agent/classic/Quorvane/Instrumentation/qvx_lifecycle_tracker.h"

#include <cmath>

#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_pointer_array.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/system/application_notifications.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/runtime/associated_objects.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_scene.h"

namespace qvx {
namespace {

using platform::Date;
using platform::Id;

// Only the address serves, as the association key; the value is never read.
const char kLifecycleKey = 0;

uint32_t nextSequence() {
  return static_cast<uint32_t>(QVXSequenceNextLifecycleSequenceNumber());
}

// Seconds since the platform's reference date, as the log lines print wall-clock times.
double wall(const std::optional<Date>& date) {
  // A missing time is logged as 0, so a zero in the log means "not set".
  return date ? date->timeIntervalSinceReferenceDate() : 0.0;
}
double since1970(const std::optional<Date>& date) {
  return date ? date->timeIntervalSince1970() : 0.0;
}

std::shared_ptr<QVXSessionInfo> currentSession() {
  return QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
}

int32_t currentSessionId() {
  auto session = currentSession();
  return session ? static_cast<int32_t>(session->sessionId()) : 0;
}

// The action's own measurement is asked first, so an event stays with the session its action
// belongs to even if the current session has changed since. The current session and then an empty
// identity are the fallbacks.
QVXSessionIdentification identityOf(const std::shared_ptr<QVXMeasurement>& measurement) {
  if (measurement) {
    return {measurement->visitorId().value_or(0), measurement->sessionId(),
            measurement->sessionSequence()};
  }
  if (auto session = currentSession()) {
    return QVXSessionIdentification::fromSessionIdentification(*session);
  }
  return QVXSessionIdentification::empty();
}

std::string className(const Id& object) {
  return object ? object->isa()->name() : std::string("(null)");
}

// A SwiftUI name wins over the class name when one was given.
std::string viewNameOf(const Id& view, const std::optional<std::string>& swiftUIViewName) {
  return swiftUIViewName ? *swiftUIViewName : className(view);
}

// Dereferences the object, so callers must rule out null first.
bool isWindowScene(const Id& object) {
  return object->isKindOfClass(platform::UIWindowScene::staticClass());
}

// Compacts the list; logs how many entries were dropped.
void compactVisibleControllers(platform::NSPointerArray& list) {
  const std::size_t removed = qvx_removeNils(list);
  if (removed > 0) {
    QVXLog(All, lifecycle,
           "nil check removed %ld visible view controllers that seem to have disappered without "
           "callback",
           static_cast<long>(removed));
  }
}

}  // namespace

// ---- the record --------------------------------------------------------------------------------

QVX_DEFINE_CLASS(QVXLifecycleRecord, "QVXLifecycle", platform::NSObject) {
  builder.method("init", [](QVXLifecycleRecord& self) { return self.self(); });
}

// Only the start step is stamped. The load sequence stays 0 until a load step happens, and that
// zero later separates a redisplay from a display.
std::shared_ptr<QVXLifecycleRecord> QVXLifecycleRecord::make() {
  auto record = platform::create<QVXLifecycleRecord>();
  record->didStartTime = agentTime();
  record->didStartSequence = nextSequence();
  record->initialDisplay = true;
  return record;
}

const void* QVXLifecycleRecord::lifecycleKey() {
  return &kLifecycleKey;
}

std::shared_ptr<QVXLifecycleRecord> QVXLifecycleRecord::of(const platform::Object* object,
                                                           bool create) {
  if (object == nullptr) return nullptr;
  auto record = std::dynamic_pointer_cast<QVXLifecycleRecord>(
      platform::objc_getAssociatedObject(object, lifecycleKey()));
  // With `create` false a missing record yields null, which lets callers look without attaching
  // anything to the view.
  if (record || !create) return record;
  record = make();
  platform::objc_setAssociatedObject(object, lifecycleKey(), record,
                                     platform::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
  return record;
}

// ---- the tracker -------------------------------------------------------------------------------

std::shared_ptr<QVXLifecycleTracker> QVXLifecycleTracker::shared() {
  // The shared pointer is allocated and never deleted, so no destructor runs at exit and the
  // notification handlers, which capture `this`, keep a valid tracker.
  static const auto& tracker =
      *new std::shared_ptr<QVXLifecycleTracker>(std::make_shared<QVXLifecycleTracker>());
  return tracker;
}

// Puts the tracker back to its launch state. It unsubscribes first; the next step that calls
// ensureSubscribed registers the handlers again. Records already attached to views are not
// touched.
void QVXLifecycleTracker::resetDispatchTokens() {
  const auto tracker = shared();
  tracker->reset();
  tracker->visibleControllers_ = platform::NSPointerArray::weakObjectsPointerArray();
  tracker->visibleSwiftUIViews_ = platform::NSPointerArray::weakObjectsPointerArray();
  tracker->firstFormVisible_ = false;
  tracker->resignActiveTime_.reset();
  tracker->enterForegroundTime_.reset();
  tracker->inForeground_ = false;
  tracker->lastDisappearTime_.reset();
  tracker->appStartTagId_ = 0;
  tracker->appLaunchedState_ = 0;
  tracker->crashesCount_.store(0);
}

void QVXLifecycleTracker::installIfAbsent() {
  // An implementation already in the slot is kept.
  if (!ServiceSlot<QVXLifecycle>::get()) ServiceSlot<QVXLifecycle>::set(shared());
}

platform::Date QVXLifecycleTracker::now() const {
  return agentTime();
}

bool QVXLifecycleTracker::capturing() const {
  return QVXGlobals::sharedInstance()->capturingStatus();
}

void QVXLifecycleTracker::ensureSubscribed() {
  if (!subscribed_.load()) subscribeToLifecycleNotifications();
}

void QVXLifecycleTracker::subscribeToLifecycleNotifications() {
  // The exchange lets just one caller through, even when two arrive together. A second
  // registration would run each handler twice and so report redisplays twice.
  if (subscribed_.exchange(true)) return;
  auto& center = platform::NotificationCenter::defaultCenter();
  using Handler = void (QVXLifecycleTracker::*)(const platform::Notification&);
  const std::pair<const char*, Handler> handlers[] = {
      {platform::UIApplicationDidBecomeActiveNotification,
       &QVXLifecycleTracker::applicationDidBecomeActive},
      {platform::UIApplicationWillEnterForegroundNotification,
       &QVXLifecycleTracker::applicationWillEnterForeground},
      {platform::UIApplicationDidEnterBackgroundNotification,
       &QVXLifecycleTracker::applicationDidEnterBackground},
      {platform::UIApplicationWillResignActiveNotification,
       &QVXLifecycleTracker::applicationWillResignActive},
  };
  for (const auto& [name, handler] : handlers) {
    // The handler is copied into the lambda because the table is local to this call, and the copy
    // also avoids capturing a structured binding. `this` is the observer key that reset() removes.
    center.addObserver(this, name, [this, handler = handler](const platform::Notification& n) {
      (this->*handler)(n);
    });
  }
}

void QVXLifecycleTracker::reset() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  subscribed_.store(false);
}

// ---- view steps --------------------------------------------------------------------------------

void QVXLifecycleTracker::viewDidLoadForController(const Id& view, const Id& lifedata) {
  ensureSubscribed();
  auto record = std::dynamic_pointer_cast<QVXLifecycleRecord>(lifedata);
  // A visible record takes no further steps until viewDidDisappearForController clears the flag,
  // so repeated callbacks can't overwrite its times.
  if (!record || !capturing() || record->isVisible) return;
  record->didLoadTime = now();
  record->didLoadSequence = nextSequence();
  // Remembered so that the appear steps can notice a session change since the load.
  record->appearSessionId = currentSessionId();
  // The action stays open across the steps and is left in viewDidAppearForController, or when the
  // app enters the background.
  record->action = QVXInternalActionManager::enterLifecycleActionWithControllerName(className(view));
  // The first loaded view fixes the tag of the later app start event; without any load step before
  // the first appearance it stays 0.
  if (appStartTagId_ == 0) appStartTagId_ = QVXSequenceNextTag();
  QVXLog(All, lifecycle, "View did load: <%p, %@> @ %f seq %d", view.get(), className(view),
         wall(record->didLoadTime), static_cast<int>(record->didLoadSequence));
}

void QVXLifecycleTracker::viewWillAppearForController(const Id& view, const Text& swiftUIViewName,
                                                      const Id& lifedata) {
  ensureSubscribed();
  auto record = std::dynamic_pointer_cast<QVXLifecycleRecord>(lifedata);
  if (!record || !capturing() || record->isVisible) return;
  record->swiftUIViewName = swiftUIViewName;
  // The first display keeps the start stamped when the record was made. Later ones start here, or
  // their duration would include the time since the view was created.
  if (!record->initialDisplay) {
    record->didStartTime = now();
    record->didStartSequence = nextSequence();
  }
  const int32_t sessionId = currentSessionId();
  // A new session since the load gets a fresh load step. A view without a load step still has
  // session id 0, so in session 3 its first appearance is stamped too and counts as a display.
  // When it reappears in the same session, the load sequence stays 0 and it counts as a redisplay.
  if (record->appearSessionId != sessionId) {
    record->didLoadTime = now();
    record->didLoadSequence = nextSequence();
    record->appearSessionId = sessionId;
  }
  record->willAppearTime = now();
  record->willAppearSequence = nextSequence();
  // An action opened by the load step is reused; a view that reappears or never had a load step
  // opens one here.
  if (!record->action) {
    record->action = QVXInternalActionManager::enterLifecycleActionWithControllerName(
        viewNameOf(view, swiftUIViewName));
  }
  // Kept for viewDidAppearForController, which needs the application state from before the first
  // view was shown to judge a long app start.
  appLaunchedState_ = static_cast<long>(platform::UIApplication::sharedApplication()->applicationState());
  QVXLog(All, lifecycle, "View will appear: <%p, %@> @ %f seq %d, appLaunchedState = %ld",
         view.get(), className(view), wall(record->willAppearTime),
         static_cast<int>(record->willAppearSequence), appLaunchedState_);
}

void QVXLifecycleTracker::viewDidAppearForController(const Id& view, const Text& swiftUIViewName,
                                                     const Id& lifedata) {
  // Taken before any other work, since the calls below, including a made-up will-appear step, take
  // time themselves.
  const Date entry = now();
  ensureSubscribed();
  auto record = std::dynamic_pointer_cast<QVXLifecycleRecord>(lifedata);
  if (!record || !capturing() || record->isVisible) return;
  record->swiftUIViewName = swiftUIViewName;
  const std::string name = viewNameOf(view, swiftUIViewName);
  if (!record->willAppearTime) {
    QVXLog(All, lifecycle,
           "viewWillAppear NOT called prior calling viewDidAppear: <%p, %@> @ %f seq %d",
           view.get(), className(view), wall(entry),
           static_cast<int>(record->willAppearSequence));
    // The missing step is made up on the same record, so the event below has a will-appear time
    // and normally an action.
    viewWillAppearForController(view, swiftUIViewName, lifedata);
  }
  const int32_t sessionId = currentSessionId();
  // The session changed between will appear and did appear, so the steps are stamped again for the
  // new one. The load step is renewed only if there was one; giving it a number otherwise would
  // turn a redisplay into a display.
  if (record->appearSessionId != sessionId) {
    if (record->didLoadSequence != 0) {
      record->didLoadTime = now();
      record->didLoadSequence = nextSequence();
    }
    record->willAppearTime = now();
    record->willAppearSequence = nextSequence();
    record->appearSessionId = sessionId;
  }
  // Controllers are listed by the view object and SwiftUI views by their record, because the
  // record holds the name that a later redisplay reports. Both lists must be cleaned in
  // viewDidDisappearForController.
  if (!swiftUIViewName) {
    visibleControllers_->addPointer(view);
  } else {
    visibleSwiftUIViews_->addPointer(record);
  }
  record->isVisible = true;
  QVXLog(All, lifecycle, "View did appear: <%p, %@> @ %f seq %d", view.get(), className(view),
         wall(entry), static_cast<int>(record->didAppearSequence));
  record->didAppearTime = now();
  record->didAppearSequence = nextSequence();

  // Identity, tags and reference time are read while the action is still open; it is left only
  // after both events are queued.
  const QVXAction::Ptr action = record->action;
  const QVXSessionIdentification session = identityOf(parentMeasurement(action, 0));
  const int32_t parentTag = action ? action->parentTagId() : 0;
  const OptionalDate reference = action ? action->getRealReferenceTimestamp() : std::nullopt;

  // The app start is reported once, with the first view that appears, and not again until
  // resetDispatchTokens clears the flag.
  if (!firstFormVisible_) {
    firstFormVisible_ = true;
    QVXInternalActionManager::resetDelayedTimeout();
    OptionalDate start = QVXGlobals::sharedInstance()->appStartedTs();
    if (start) {
      const double elapsed = record->didAppearTime->timeIntervalSinceDate(*start);
      // Whole microseconds, as the automatic actions compare their time-outs.
      const bool tooLong = std::llround(elapsed * 1e6) > 5'000'000;
      // A launch into the background can lie long before the first view. If 42 s passed, the start
      // moves to this callback's entry; 5.0000004 s rounds to 5000000 microseconds and is kept.
      // The new did-appear time also ends the display event below.
      if (tooLong && appLaunchedState_ == static_cast<long>(platform::UIApplicationState::Background)) {
        QVXLog(All, lifecycle, "appstart too long: %f, reset it", elapsed);
        start = entry;
        record->didAppearTime = now();
      }
    }
    IntervalEvent appStart;
    appStart.name = name;
    appStart.eventType = QVXEventTypeAppStart;
    appStart.startTime = start;
    appStart.endTime = record->didAppearTime;
    // The app start has just two steps, with a fixed sequence number 1 for its start; the load and
    // will-appear steps belong to the display event.
    appStart.steps.sequence0 = 1;
    appStart.steps.time0 = start;
    appStart.steps.sequence1 = record->didAppearSequence;
    appStart.steps.time1 = record->didAppearTime;
    appStart.formName = name;
    appStart.tagId = appStartTagId_;
    appStart.parentTagId = parentTag;
    appStart.referenceTimestamp = reference;
    appStart.session = session;
    createIntervalEvent(appStart);
  }

  // The sequence number decides, not the load time, because resetLifecycleData clears the time but
  // keeps the number.
  const bool display = record->didLoadSequence != 0;
  const char* kind = display ? "Display" : "Redisplay";
  const OptionalDate start = record->didStartTime   ? record->didStartTime
                             : record->didLoadTime ? record->didLoadTime
                                                   : record->willAppearTime;
  // This is only logged; the event is still created with the same start.
  if (start && record->willAppearTime &&
      start->timeIntervalSince1970() > record->willAppearTime->timeIntervalSince1970()) {
    QVXLog(All, lifecycle,
           "start in the future! displaytype: %@ starttime: %f , lc.startTime: %f , "
           "lc.didLoadTime: %f , lc.willAppearTime: %f , lc.didAppearTime: %f , "
           "lastDisappearTime: %f",
           kind, since1970(start), since1970(record->didStartTime), since1970(record->didLoadTime),
           since1970(record->willAppearTime), since1970(record->didAppearTime),
           since1970(lastDisappearTime_));
  }
  IntervalEvent event;
  event.name = name;
  event.eventType = display ? QVXEventTypeDisplay : QVXEventTypeRedisplay;
  event.startTime = start;
  event.endTime = record->didAppearTime;
  event.steps = {record->didStartSequence,   record->didStartTime,
                 record->didLoadSequence,    record->didLoadTime,
                 record->willAppearSequence, record->willAppearTime,
                 record->didAppearSequence,  record->didAppearTime};
  event.formName = name;
  event.tagId = action ? action->tagId() : 0;
  event.parentTagId = parentTag;
  event.referenceTimestamp = reference;
  event.session = session;
  createIntervalEvent(event);

  // The action ends at the same time as the display event. Dropping it makes the next appearance
  // open a new one.
  if (action) action->leaveLifecycleActionWithEndTime(record->didAppearTime);
  record->action = nullptr;
  record->initialDisplay = false;
}

// Changes no state; the view counts as visible until it has disappeared.
void QVXLifecycleTracker::viewWillDisappearForController(const Id& view, const Id&) {
  ensureSubscribed();
  if (!capturing()) return;
  QVXLog(All, lifecycle, "View will disappear: <%p, %@> @ %f", view.get(), className(view),
         wall(now()));
}

void QVXLifecycleTracker::viewDidDisappearForController(const Id& view, const Id& lifedata) {
  // Runs whatever the capture state: a view that left unseen would stay visible for good.
  ensureSubscribed();
  lastDisappearTime_ = now();
  // Vanished controllers are dropped first so that the log counts them apart from the regular
  // removal of this view.
  compactVisibleControllers(*visibleControllers_);
  qvx_remove(*visibleControllers_, view);
  qvx_removeNils(*visibleSwiftUIViews_);
  qvx_remove(*visibleSwiftUIViews_, lifedata);
  QVXLog(All, lifecycle, "View did disappear: <%p, %@> @ %f", view.get(), className(view),
         wall(lastDisappearTime_));
  auto record = std::dynamic_pointer_cast<QVXLifecycleRecord>(lifedata);
  if (!record) return;
  // Clearing the load sequence makes the next appearance in the same session a redisplay. The
  // start step and session id are kept: the next will-appear step renews the start and compares
  // the id.
  record->didLoadTime.reset();
  record->didLoadSequence = 0;
  record->willAppearTime.reset();
  record->willAppearSequence = 0;
  record->didAppearTime.reset();
  record->didAppearSequence = 0;
  record->isVisible = false;
}

// Climbs the parent actions to the nearest one with a measurement. At the end of the chain it
// returns null, and identityOf falls back to the current session.
std::shared_ptr<QVXMeasurement> QVXLifecycleTracker::parentMeasurement(
    const QVXAction::Ptr& action, int level) {
  if (!action) return nullptr;
  if (auto measurement = action->measurement()) return measurement;
  return parentMeasurement(action->parentAction(), level + 1);
}

void QVXLifecycleTracker::createIntervalEvent(const IntervalEvent& event) {
  const int32_t threadId = QVXThreadInfo::getThreadId().value_or(0);
  // Suppresses only the event. The callers' changes to records, lists and actions still take
  // effect.
  if (!QVXAgentBehaviour::sharedInstance()->shouldAllowAutoActions()) return;
  // A missing start or end gives 0 here, for the log line alone; the measurement gets the two
  // times as they are.
  const double duration = event.startTime && event.endTime
                              ? event.endTime->timeIntervalSinceDate(*event.startTime)
                              : 0.0;
  QVXLog(All, lifecycle, "Creating lifecycle event \"%@\" duration:%f threadId:%d tagId:%d",
         event.name, duration, threadId, event.tagId);
  auto session = std::make_shared<QVXSessionIdentification>(event.session);
  auto measurement = QVXMeasurement::lifecycleEventWithSessionIdentification(
      session, event.name, event.eventType, event.startTime, event.endTime, threadId,
      event.formName, event.tagId, event.parentTagId, event.referenceTimestamp, event.steps,
      std::nullopt, nullptr);
  if (auto db = QVXGlobals::sharedInstance()->dbManager()) {
    db->enqueueInsertMeasurement(measurement);
  }
}

// ---- application state -------------------------------------------------------------------------

std::vector<Id> QVXLifecycleTracker::visibleControllers() const {
  // The list holds weak entries, so an element can be null even right after compaction; callers
  // check each one.
  std::vector<Id> result;
  for (std::size_t i = 0; i < visibleControllers_->count(); ++i) {
    result.push_back(visibleControllers_->pointerAtIndex(i));
  }
  return result;
}

void QVXLifecycleTracker::applicationWillResignActive(const platform::Notification&) {
  // Also serves as the end time of actions that are still open when the app enters the background.
  resignActiveTime_ = now();
  QVXLog(All, lifecycle, "Application Will Resign Active @ %f", wall(resignActiveTime_));
}

void QVXLifecycleTracker::applicationDidEnterBackground(const platform::Notification&) {
  QVXLog(All, lifecycle, "Application Did Enter Background @ %f", wall(now()));
  compactVisibleControllers(*visibleControllers_);
  for (const Id& view : visibleControllers()) {
    if (!view) {
      QVXLog(Warning, lifecycle,
             "Visible view controller was nil -> silently disappeared after last nil check? "
             "async issue!");
      continue;
    }
    // A view without a record has nothing to reset, so none is made for it.
    if (auto record = QVXLifecycleRecord::of(view, false)) resetLifecycleData(*record);
  }
  qvx_removeNils(*visibleSwiftUIViews_);
  for (std::size_t i = 0; i < visibleSwiftUIViews_->count(); ++i) {
    if (auto record =
            std::dynamic_pointer_cast<QVXLifecycleRecord>(visibleSwiftUIViews_->pointerAtIndex(i))) {
      resetLifecycleData(*record);
    }
  }
  // Arms the next activation: without this, applicationDidBecomeActive would report no redisplays.
  inForeground_ = false;
}

void QVXLifecycleTracker::applicationWillEnterForeground(const platform::Notification&) {
  enterForegroundTime_ = now();
  QVXLog(All, lifecycle, "Application Will Enter Foreground @ %f", wall(enterForegroundTime_));
}

void QVXLifecycleTracker::applicationDidBecomeActive(const platform::Notification&) {
  const Date arrival = now();
  QVXLog(All, lifecycle, "Application Did Become Active @ %f", wall(arrival));
  // Without a return to the foreground (the first activation of the process) there is no start.
  if (!inForeground_ && enterForegroundTime_) {
    compactVisibleControllers(*visibleControllers_);
    qvx_removeNils(*visibleSwiftUIViews_);
    const auto count =
        static_cast<uint32_t>(visibleControllers_->count() + visibleSwiftUIViews_->count());
    // Three numbers per visible view are taken in one step, so other lifecycle numbers can't fall
    // between them.
    const auto reserved = static_cast<uint32_t>(
        QVXSequenceIncrementLifecycleSequenceNumber(static_cast<int32_t>(3 * count)));
    // The call's result is used as the last number of the block. With two views and a result of
    // 16, base is 11 and the block runs from 11 to 16.
    const uint32_t base = reserved - 3 * count + 1;
    uint32_t k = 0;
    for (const Id& view : visibleControllers()) {
      if (!view) {
        QVXLog(Warning, lifecycle,
               "visible view controller was nil -> silently disappeared after last nil check? "
               "async issue!");
        continue;
      }
      // Scenes are part of `count` but get no redisplay. As `k` doesn't advance for them, their
      // share of the reserved numbers stays unused.
      if (isWindowScene(view)) continue;
      reportRedisplayFor(className(view), count, arrival, base + k);
      ++k;
    }
    for (std::size_t i = 0; i < visibleSwiftUIViews_->count(); ++i) {
      auto record =
          std::dynamic_pointer_cast<QVXLifecycleRecord>(visibleSwiftUIViews_->pointerAtIndex(i));
      if (!record) {
        QVXLog(Warning, lifecycle,
               "visible SwiftUI view was nil -> silently disappeared after last nil check? async "
               "issue!");
        continue;
      }
      reportRedisplayFor(record->swiftUIViewName.value_or("(null)"), count, arrival, base + k);
      ++k;
    }
  }
  // Set on the first activation too, so later activations report only after the app has been in
  // the background.
  inForeground_ = true;
}

// Visibility, the sequence numbers and the start step are kept: the view stays listed and is
// reported when the app returns, without new appear callbacks.
void QVXLifecycleTracker::resetLifecycleData(QVXLifecycleRecord& record) {
  record.didLoadTime.reset();
  record.willAppearTime.reset();
  record.didAppearTime.reset();
  if (record.action) {
    // The action ends when the app stopped being active, not at the later moment it entered the
    // background.
    record.action->leaveLifecycleActionWithEndTime(resignActiveTime_);
    record.action = nullptr;
  }
}

void QVXLifecycleTracker::reportRedisplayFor(const std::string& viewName, uint32_t totalCount,
                                             const platform::Date& arrivalTime,
                                             uint32_t currentSequence) {
  const QVXAction::Ptr action =
      QVXInternalActionManager::enterLifecycleActionWithControllerName(viewName);
  auto session = currentSession();
  const OptionalDate sessionStart = session ? session->startedTimestamp() : std::nullopt;
  // A redisplay must not start before its session: foreground at 100.0 with a session start of
  // 100.2 becomes 100.2. The member itself is changed, so the remaining views of this activation
  // use the same start.
  if (enterForegroundTime_ && sessionStart &&
      enterForegroundTime_->timeIntervalSince1970() < sessionStart->timeIntervalSince1970()) {
    enterForegroundTime_ = sessionStart;
  }
  // Unlike the did-appear step, this looks only at the action's own measurement and not at its
  // parents before falling back to the current session.
  const QVXSessionIdentification identity = identityOf(action ? action->measurement() : nullptr);
  if (action) {
    auto parent = action->parentAction();
    const OptionalDate parentStart = parent ? parent->getStartTime() : std::nullopt;
    // A parent that started after the return to the foreground is moved back so that it covers the
    // redisplay: with the foreground time at 100.2, a parent start of 100.5 becomes 100.2.
    if (enterForegroundTime_ && parentStart &&
        enterForegroundTime_->timeIntervalSince1970() < parentStart->timeIntervalSince1970()) {
      if (auto measurement = parent->measurement()) {
        measurement->setStartTimestamp(enterForegroundTime_);
      }
    }
  }
  IntervalEvent event;
  event.name = viewName;
  event.eventType = QVXEventTypeRedisplay;
  event.startTime = enterForegroundTime_;
  event.endTime = arrivalTime;
  // Numbers are grouped by step across the views. With a base of 11 and two views, the first gets
  // 11, 13 and 15 and the second 12, 14 and 16. The load step stays 0 and empty, as for other
  // redisplays.
  event.steps = {currentSequence,
                 enterForegroundTime_,
                 0,
                 std::nullopt,
                 currentSequence + totalCount,
                 enterForegroundTime_,
                 currentSequence + 2 * totalCount,
                 arrivalTime};
  event.formName = viewName;
  // The event takes a tag of its own, whereas the display event of viewDidAppearForController uses
  // its action's tag.
  event.tagId = QVXSequenceNextTag();
  event.parentTagId = action ? action->parentTagId() : 0;
  event.referenceTimestamp = action ? action->getRealReferenceTimestamp() : std::nullopt;
  event.session = identity;
  createIntervalEvent(event);
  // The action was opened just for this report and is left at once, with the same end time as the
  // event.
  if (action) action->leaveLifecycleActionWithEndTime(arrivalTime);
}

}  // namespace qvx

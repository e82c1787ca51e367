/*
 * Finds the replay framework's entry class by its configured name in the object runtime, starts it
 * and carries notifications to it. Every notification enters the queue through
 * queueAndSendReplayNotification(); flushNotifications() then keeps, posts or discards the queue
 * according to the atomic launch state, which launchAgent() and its two blocks move on. Posted
 * entries run on the main queue, where sendNotification() makes the call and handleResponse()
 * writes an "sr" answer into the current session. The crash-events part gathers crashes and feeds
 * them into the same queue once two completion flags are set.
 */
#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <utility>

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/runtime/runtime.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// A class method of the entry class in the one call form the channel may call.
struct EntryPoint {
  platform::Class* cls = nullptr;
  platform::Sel sel;
  platform::Imp imp = nullptr;
};

// Kept apart so that callers can log a missing class or an empty method name differently from a
// class whose method is absent or has another form.
enum class Lookup { found, noEntryPoint, noImplementation };

// R and A are the return and argument types the caller is about to use, without the receiver and
// selector. Only after found are all three fields of out usable; on the other results they may be
// partly filled.
template <class R, class... A>
Lookup findEntryPoint(const std::string& className, const std::string& method, EntryPoint& out) {
  out.cls = platform::NSClassFromString(className);
  if (out.cls == nullptr || method.empty()) return Lookup::noEntryPoint;
  out.sel = platform::NSSelectorFromString(method);
  out.imp = platform::method_getImplementation(platform::class_getClassMethod(out.cls, out.sel));
  // Class methods live in the metaclass, so the question goes to object_getClass(cls); asking cls
  // itself would look for an instance method.
  const bool responds =
      platform::class_respondsToSelector(platform::object_getClass(out.cls), out.sel);
  // The form check must come before any call: the method is known only by name, and calling it
  // with other argument types than it was built for would be undefined behaviour.
  if (out.imp == nullptr || !responds || !platform::implementationTakes<R, A...>(out.imp)) {
    return Lookup::noImplementation;
  }
  return Lookup::found;
}

void reportException(const platform::NSException& exception, const char* name) {
  // Without a self-monitoring manager the exception is not reported here; launchAgent() and
  // sendNotification() still log its reason themselves.
  if (auto monitor = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
    monitor->monitoringException(exception, name);
  }
}

const char* notificationName(int32_t type) {
  switch (type) {
    case 0:
      return "QVXNewSessionNotification";
    case 1:
      return "QVXServerConfigurationChangedNotification";
    case 2:
      return "QVXServerIdForceChangedNotification";
    case 3:
      return "QVXSessionStatusUpdateNotification";
    default:
      // An unknown type yields null, which notifyReplayAgentOfChanges() takes as the sign to queue
      // nothing.
      return nullptr;
  }
}

ValueDict sessionDictionary(const QVXSessionInfo& session) {
  return {{"sessionId", Value(session.sessionId())},
          {"sessionSequence", Value(session.sessionSequence())},
          {"visitorId", Value(session.visitorId())},
          {"serverId", Value(session.serverId())},
          {"visitStore", Value(session.visitStoreVersion())}};
}

ValueDict crashDictionary(const QVXMeasurement& crash) {
  ValueDict dict{{"sessionId", Value(static_cast<int32_t>(crash.sessionId()))},
                 {"sessionSequence", Value(crash.sessionSequence())}};
  // The key is left out when the crash has no visitor id, so a reader must not count on it.
  if (const auto visitor = crash.visitorId()) dict["visitorId"] = Value(*visitor);
  const double seconds =
      crash.startTimestamp() ? crash.startTimestamp()->timeIntervalSince1970() : 0.0;
  // Whole milliseconds since 1970, with the fraction cut off, not rounded: 12.3456 s becomes
  // 12345.6 and is sent as 12345. A crash without a start time is sent as 0.
  dict["startTimestamp"] = Value(static_cast<uint64_t>(std::trunc(seconds * 1000.0)));
  return dict;
}

}  // namespace

std::shared_ptr<QVXReplayAgentChannel> QVXReplayAgentChannel::sharedInstance() {
  // Never destroyed: the replay framework may call back until the process ends.
  static auto* channel =
      new std::shared_ptr<QVXReplayAgentChannel>(std::make_shared<QVXReplayAgentChannel>());
  return *channel;
}

// The class is looked up again on each call, so a framework loaded later is noticed.
bool QVXReplayAgentChannel::isReplayAgentPresent() const {
  return platform::NSClassFromString(agentProperties()->replayAgentClass()) != nullptr;
}

// Lookup and start call both run inside tryCatch, so a platform exception comes back as a value
// and is reported and logged below instead of reaching the caller. When the lookup fails, the
// method returns before touching the state.
void QVXReplayAgentChannel::launchAgent() {
  const auto failure = platform::tryCatch([this] {
    const auto props = agentProperties();
    const std::string className = props->replayAgentClass();
    const std::string method = props->replayAgentClassMethod();
    QVXLog(All, configuration, "Attempting to launch replay agent with class: %@, method: %@",
           className, method);
    EntryPoint entry;
    switch (findEntryPoint<void, QVXReplayStartSuccessBlock, QVXReplayStartErrorBlock>(
        className, method, entry)) {
      case Lookup::noEntryPoint:
        QVXLog(All, configuration, "Could not find replay agent entry point");
        return;
      case Lookup::noImplementation:
        QVXLog(All, configuration,
               "Failed to start replay agent from: %@ with: %@. Could not find implementation",
               className, method);
        return;
      case Lookup::found:
        break;
    }
    QVXLog(All, configuration, "Launching replay agent");
    // Set before the call, because the framework may run a block before the start call returns;
    // setting it afterwards would overwrite Started or Failed with Launching.
    setReplayAgentState(QVXReplayAgentStateLaunching);
    // The framework may hold the blocks for as long as it likes. A weak pointer keeps them from
    // extending the channel's life, and a block that runs after its end only logs.
    std::weak_ptr<QVXReplayAgentChannel> weak = weak_from_this();
    QVXReplayStartSuccessBlock success = [weak] {
      QVXLog(All, configuration, "Replay agent started successfully");
      if (auto channel = weak.lock()) {
        channel->setReplayAgentState(QVXReplayAgentStateStarted);
        // Delivers what piled up while launching. The state must already be Started here, since a
        // flush in the Launching state returns and leaves the queue as it is.
        channel->flushNotifications();
      }
    };
    QVXReplayStartErrorBlock error = [weak](const platform::NSError& failure) {
      QVXLog(Severe, configuration, "Replay agent started with error: %@",
             failure.localizedDescription());
      // Nothing is flushed here: the waiting entries are discarded by the next flush, which the
      // next queued notification brings about.
      if (auto channel = weak.lock()) channel->setReplayAgentState(QVXReplayAgentStateFailed);
    };
    platform::callImplementation(entry.imp, entry.cls, entry.sel, std::move(success),
                                 std::move(error));
  });
  if (failure) {
    reportException(*failure, "SelfMonitoringErrorReplayLaunchAgent");
    QVXLog(All, configuration, "Something went wrong when trying to launch the replay agent: %@",
           failure->reason());
  }
}

void QVXReplayAgentChannel::notifyReplayAgentOfChanges(
    const std::shared_ptr<QVXSessionInfo>& session, const std::optional<ValueDict>& payload,
    int32_t type) {
  const char* name = notificationName(type);
  if (!session || name == nullptr) return;
  ValueDict data;
  // A changed server id travels alone: the payload is ignored and no session dictionary is added.
  if (type == 2) {
    data["serverId"] = Value(session->serverId());
  } else {
    // The payload is copied first so that the channel's own "sessionActive" and "session" entries
    // replace any payload entries with the same keys.
    if (payload) data = *payload;
    if (type == 3) data["sessionActive"] = Value(session->active());
    data["session"] = Value(sessionDictionary(*session));
  }
  queueAndSendReplayNotification(name, data);
}

void QVXReplayAgentChannel::notifyReplayAgentOfRageTap(
    const std::optional<platform::ValueArray>& uiTouchTimestamps) {
  // Absent and empty timestamps are treated alike: nothing is queued.
  if (!uiTouchTimestamps || uiTouchTimestamps->empty()) {
    QVXLog(All, action, "Cannot send rage tap notification with no uiTouch timestamps.");
    return;
  }
  QVXLog(All, action, "Sending rage tap notification with uiTouchTimestamps: %@.",
         Value(*uiTouchTimestamps));
  queueAndSendReplayNotification("QVXRageTapNotification",
                                 {{"uiTouchTimestamps", Value(*uiTouchTimestamps)}});
}

void QVXReplayAgentChannel::postCrashEventsNotificationWithCrashes(
    const std::vector<std::shared_ptr<QVXMeasurement>>& crashes) {
  // An empty list is still announced, but without the "crashes" key, so the receiver learns that
  // the collection is over and must cope with the key being absent.
  if (crashes.empty()) {
    QVXLog(All, crash, "Sending crash events notification with 0 crashes.");
    queueAndSendReplayNotification("QVXCrashEventsNotification", {});
    return;
  }
  platform::ValueArray list;
  for (const auto& crash : crashes) list.emplace_back(crashDictionary(*crash));
  QVXLog(All, crash, "Sending crash events notification with %lu crashes.",
         static_cast<unsigned long>(crashes.size()));
  queueAndSendReplayNotification("QVXCrashEventsNotification", {{"crashes", Value(list)}});
}

void QVXReplayAgentChannel::queueAndSendReplayNotification(const std::string& name,
                                                           const ValueDict& data) {
  QVXLog(All, communication, "queuing replay agent notification: %@, userInfo:%@", name,
         Value(data));
  // Held across the push and the flush, which locks the same mutex again on this thread. This is
  // why queueLock_ is recursive; a plain mutex would deadlock here.
  std::lock_guard lock(queueLock_);
  // Making room before the push keeps the size within the limit: with a limit of 100 and 100
  // entries waiting, the front one goes, 99 remain and the new one makes 100 again. The log line
  // reads the front entry, so it has to come before pop_front().
  if (queue_.size() >= ClassicRoadLimits::maxQueuedReplayNotificationsCount) {
    QVXLog(Warning, notifications,
           "replay agent notification queue is full (%lu entries): dropping the oldest, %@",
           static_cast<unsigned long>(queue_.size()), queue_.front().name);
    queue_.pop_front();
  }
  queue_.push_back({name, data});
  flushNotifications();
}

// Decides the fate of the whole queue by the launch state: kept before and during the launch,
// posted once started or known to be absent, discarded after a failure. It runs after each push
// and when the framework reports success.
void QVXReplayAgentChannel::flushNotifications() {
  int32_t expected = QVXReplayAgentStateNotLaunched;
  if (state_.load() == expected && !isReplayAgentPresent()) {
    // The exchange succeeds only if the state is still NotLaunched, so a launch that began on
    // another thread after the check above is not overwritten with NotPresent.
    state_.compare_exchange_strong(expected, QVXReplayAgentStateNotPresent);
  }
  std::lock_guard lock(queueLock_);
  // Read again under the lock, since the exchange above or another thread may have changed the
  // state; the single copy serves both the switch and the log line.
  const int32_t state = state_.load();
  switch (state) {
    case QVXReplayAgentStateNotLaunched:
    case QVXReplayAgentStateLaunching:
      return;
    case QVXReplayAgentStateStarted:
    // Entries are posted even with no framework present. sendNotification() then checks for the
    // class once more, so each entry ends there with an empty answer unless the class has appeared
    // meanwhile.
    case QVXReplayAgentStateNotPresent: {
      std::weak_ptr<QVXReplayAgentChannel> weak = weak_from_this();
      for (auto& entry : queue_) {
        QVXLog(All, communication, "posting replay agent notification: %@, userInfo:%@", entry.name,
               Value(entry.data));
        // The main queue is serial, so entries are delivered in the order they were queued.
        // Because async() only hands the work over, the framework is called later and not under
        // the lock taken here. The entry is moved out, so the log line above must come first, and
        // the queue holds only emptied entries until clear().
        platform::DispatchQueue::main()->async([weak, entry = std::move(entry)] {
          auto channel = weak.lock();
          if (!channel) return;
          // sendNotification() catches exceptions from its own call; this outer guard also covers
          // handleResponse(), so neither can throw a platform exception into the main queue.
          const auto failure = platform::tryCatch([&] {
            const auto answer = channel->sendNotification(entry.name, entry.data);
            channel->handleResponse(entry.name, answer);
          });
          if (failure) reportException(*failure, "SelfMonitoringErrorReplayFlush");
        });
      }
      queue_.clear();
      return;
    }
    case QVXReplayAgentStateFailed:
      queue_.clear();
      return;
    default:
      QVXLog(Warning, notifications, "unknown replay agent state %d", state);
      return;
  }
}

ValueDict QVXReplayAgentChannel::sendNotification(const std::string& name, const ValueDict& data) {
  // Checked at delivery time, since the entry was posted earlier and the state may be NotPresent.
  // It also spares the Severe log line below when the framework is simply not there.
  if (!isReplayAgentPresent()) {
    QVXLog(All, configuration,
           "replay agent not present -> won't try to send the notification of type %@", name);
    return {};
  }
  ValueDict answer;
  const auto failure = platform::tryCatch([&] {
    const auto props = agentProperties();
    const std::string className = props->replayAgentClass();
    const std::string method = props->replayAgentNotificationClassMethod();
    QVXLog(All, configuration,
           "Attempting to send a notifcation to replay agent with class: %@, method: %@", className,
           method);
    EntryPoint entry;
    // The two types are the name and the data. The call below must use the same result and
    // argument types, as this lookup is what establishes that the implementation accepts them.
    switch (findEntryPoint<ValueDict, std::string, ValueDict>(className, method, entry)) {
      case Lookup::noEntryPoint:
        QVXLog(Severe, configuration, "Could not find replay agent notification handler");
        return;
      case Lookup::noImplementation:
        QVXLog(Severe, configuration,
               "Failed to send notification to replay agent from: %@ with: %@. Could not find "
               "implementation",
               className, method);
        return;
      case Lookup::found:
        break;
    }
    QVXLog(All, configuration, "Sending notification to replay agent");
    answer = platform::callImplementation<ValueDict>(entry.imp, entry.cls, entry.sel, name, data);
    QVXLog(All, configuration, "Recieved response from replay agent: %@", Value(answer));
  });
  if (failure) {
    reportException(*failure, "SelfMonitoringErrorReplaySendNotification");
    QVXLog(Severe, configuration,
           "Something went wrong when trying to send a notification to the replay agent: %@",
           failure->reason());
    // An exception gives the same empty dictionary as a missing class or method, and
    // handleResponse() does nothing with it beyond logging.
    return {};
  }
  return answer;
}

// Takes the replay state out of the framework's answer. Only a string under "sr" has an effect; an
// absent or empty answer, a missing key or another type is logged and leaves the session
// untouched.
void QVXReplayAgentChannel::handleResponse(const std::string& name,
                                           const std::optional<ValueDict>& data) {
  QVXLog(All, configuration, "Handling response from replay agent: %@ for type: %@",
         data ? std::optional<Value>(Value(*data)) : std::nullopt, name);
  if (!data) {
    QVXLog(All, configuration, "no payload to handle for %@", name);
    return;
  }
  if (data->empty()) {
    QVXLog(All, configuration, "empty payload to handle for %@", name);
    return;
  }
  const auto found = data->find("sr");
  if (found == data->end() || !found->second.isString()) {
    QVXLog(Warning, configuration, "%@ in response dictionary must be of string type", "sr");
    return;
  }
  const std::string value = *found->second.asString();
  const auto globals = QVXGlobals::sharedInstance();
  // The answer goes to the session that is current now, which is not necessarily the one current
  // when the notification was queued.
  const auto session = globals->sessionCache()->sessionInfo();
  if (!session) return;
  const auto current = session->replayAgentState();
  // An unchanged state ends here, so repeated answers cause no further database updates.
  if (current == value) return;
  QVXLog(All, configuration, "updating mobile session replay state from %@ to %@", current, value);
  // Set before queueing, because the database manager is given a pointer to this session object,
  // not a copy of its fields. Without a manager the new state stays in memory only.
  session->setReplayAgentState(value);
  if (auto db = globals->dbManager())
    db->enqueueCategory(QVXDBCategoryUpdateSession, std::any(session));
}

std::size_t QVXReplayAgentChannel::queuedNotificationCount() const {
  std::lock_guard lock(queueLock_);
  return queue_.size();
}

// ---- Crash events ----

namespace {

// Lives outside the state machine so that reset() does not clear it: after a post, fresh
// completion flags alone cannot cause a second one until resetPostNotifOnceToken() is called.
std::atomic<bool>& crashEventsPosted() {
  static std::atomic<bool> posted{false};
  return posted;
}

}  // namespace

std::shared_ptr<QVXReplayAgentCrashEventsStateMachine>
QVXReplayAgentCrashEventsStateMachine::sharedStateMachine() {
  static auto* machine = new std::shared_ptr<QVXReplayAgentCrashEventsStateMachine>(
      std::make_shared<QVXReplayAgentCrashEventsStateMachine>());
  return *machine;
}

void QVXReplayAgentCrashEventsStateMachine::resetPostNotifOnceToken() {
  crashEventsPosted().store(false);
}

// Clears the collected crashes and both completion flags, but not the posted flag.
void QVXReplayAgentCrashEventsStateMachine::reset() {
  purgeOldSessionsDidFinish_.store(false);
  launchRequestDidFinish_.store(false);
  std::lock_guard lock(crashesLock_);
  crashes_.clear();
}

void QVXReplayAgentCrashEventsStateMachine::addCrash(std::shared_ptr<QVXMeasurement> crash) {
  if (!crash) return;
  std::lock_guard lock(crashesLock_);
  // Both values must match for a duplicate: of three crashes in session 7, two with the same start
  // time and one with a later one, two are kept.
  const bool known = std::any_of(crashes_.begin(), crashes_.end(), [&crash](const auto& kept) {
    return kept->sessionId() == crash->sessionId() &&
           kept->startTimestamp() == crash->startTimestamp();
  });
  if (!known) crashes_.push_back(std::move(crash));
}

// Each of the two setters stores its flag and then tries to post, so the purge and the launch
// request may finish in either order and the later one triggers the post.
void QVXReplayAgentCrashEventsStateMachine::setPurgeOldSessionsDidFinish(bool finished) {
  purgeOldSessionsDidFinish_.store(finished);
  postCrashEventsNotificationIfReady();
}

void QVXReplayAgentCrashEventsStateMachine::setReplayAgentLaunchRequestDidFinish(bool finished) {
  launchRequestDidFinish_.store(finished);
  postCrashEventsNotificationIfReady();
}

void QVXReplayAgentCrashEventsStateMachine::postCrashEventsNotificationIfReady() {
  // The order matters: while not ready, the short circuit leaves the posted flag alone, so an
  // early call does not use up the one post. If two threads both find the machine ready,
  // exchange() lets only the first through.
  if (!isReady() || crashEventsPosted().exchange(true)) return;
  // crashes() returns a copy taken under the lock, so the notification is built without holding
  // it, and reset() follows only once the data has been queued.
  QVXReplayAgentChannel::sharedInstance()->postCrashEventsNotificationWithCrashes(crashes());
  reset();
}

std::vector<std::shared_ptr<QVXMeasurement>> QVXReplayAgentCrashEventsStateMachine::crashes()
    const {
  std::lock_guard lock(crashesLock_);
  return crashes_;
}

}  // namespace qvx

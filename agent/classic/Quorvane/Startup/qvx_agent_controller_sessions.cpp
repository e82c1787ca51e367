// Session creation and switching of the agent controller.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Communication/qvx_db_manager.h"
#include "agent/classic/Quorvane/Communication/qvx_db_manager_preprocessor.h"
#include "agent/classic/Quorvane/Communication/qvx_sqlite_abstraction_layer.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Startup/qvx_agent_controller_impl.h"
#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_device_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/WebRequests/qvx_cookie_manager.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/HybridBridge/hybrid_application_mode.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/threads/thread.h"

namespace qvx {
namespace {

// Creates the classic core's sessions and moves the agent from one to the next. A split request
// becomes an operation on the switch queue, which waits for the send-interval manager to report no
// open actions, or for the time-out, and then goes through the same creation routine as an
// explicit end of visit. That routine fixes the ids, publishes the new record in the sessions
// cache, and only then brings up the communication and database managers, since the later steps
// read the session back from the cache. Sharing switchSessionLock_, creation guards ids and cache,
// and queueing guards the queue pointer.
std::string describe(const std::shared_ptr<QVXSessionInfo>& session) {
  return session ? session->description() : std::string("(null)");
}

// The previous session of the first session of a process: the row of the restored identity in
// the session table, or a record made from the restored ids.
std::shared_ptr<QVXSessionInfo> restoredPreviousSession(const SessionConfigProtocol* restored) {
  // A session id of 0 counts as nothing restored, so the first session then has no previous one.
  if (!restored || restored->sessionId() == 0) return nullptr;
  const auto visitorId = restored->visitorId();
  const auto sessionId = static_cast<uint32_t>(restored->sessionId());
  const auto sequence = static_cast<int32_t>(restored->sessionSequence());
  if (auto layer = QVXGlobals::sharedInstance()->sqlAbstractionLayer()) {
    if (auto rows = layer->getAllSessions()) {
      for (const auto& row : *rows) {
        // All three parts must agree, since rows of one visitor can differ in session id or
        // sequence alone. Without a match, or without a store to read, the record is built from
        // the ids.
        if (row && row->sessionId() == sessionId && row->visitorId() == visitorId &&
            row->sessionSequence() == sequence) {
          return row;
        }
      }
    }
  }
  return QVXSessionInfo::createWithVisitorId(visitorId, sessionId, sequence);
}

}  // namespace

// Runs on any thread that ends or splits a visit; data may be null, and each id it leaves unset
// gets a default. The order matters: store, ids and cache first, then the managers, then the
// configuration refresh and the purge.
int32_t QVXAgentControllerImpl::createNewSession(const QVXEndVisitData* data) {
  auto globals = QVXGlobals::sharedInstance();
  if (globals->deviceInfo()) QVXLog(All, device, "DeviceInfo previous existing - releasing...");
  globals->setDeviceInfo(QVXDeviceInfo::create());
  if (!globals->sqlAbstractionLayer()) {
    globals->setSqlAbstractionLayer(QVXSqliteAbstractionLayer::create());
  }
  // Without a store nothing can be recorded, so capture goes off and the call ends before any id
  // or cached session has changed.
  if (!globals->sqlAbstractionLayer()) {
    globals->setCapturingStatus(false);
    return 1;
  }

  auto cache = globals->sessionCache();
  {
    std::lock_guard lock(switchSessionLock_);
    auto store = QVXCore::getSessionConfigStore();
    store->randomizeIds();
    auto config = store->getSessionConfig();
    auto restored = store->getRestoredSessionConfig();
    // Unset values fall back to the same visitor, the next session id and sequence 0. With 7 in
    // the configuration and no data, the new session is 8; a split that passes 8 itself gets 8,
    // not 9.
    const uint64_t visitorId = data && data->siVisitorId ? *data->siVisitorId : config->visitorId();
    const uint64_t sessionId =
        data && data->siSessionId ? *data->siSessionId : config->sessionId() + 1;
    const int64_t sequence = data && data->siSessionSequence ? *data->siSessionSequence : 0;
    config->setVisitorId(visitorId);
    config->setSessionId(sessionId);
    config->setSessionSequence(sequence);
    store->persist();

    // Read before the cache is overwritten below, as this is the only place the outgoing session
    // is picked up. The restored identity is used only when the cache holds none.
    auto oldSession = cache->sessionInfo();
    auto record = QVXSessionInfo::createWithVisitorId(
        config->visitorId(), static_cast<uint32_t>(config->sessionId()),
        static_cast<int32_t>(config->sessionSequence()));
    record->applyEndVisitData(data);
    auto previous = oldSession ? oldSession : restoredPreviousSession(restored.get());
    // The force-close mark goes on the session being left, not on the new one.
    if (previous) previous->setWasForceClosed(data && data->isForceClose);

    QVXLog(All, agentSession, "Current session: \n%@", describe(oldSession));
    QVXLog(All, agentSession, "Previous session: \n%@", describe(previous));
    QVXLog(Info, agentSession, "Starting session: \n%@", describe(record));

    // The first session of the process starts at the application's start time when that is known,
    // so that time spent before this call belongs to it. Later sessions start now.
    if (globals->isFirstSessionInAppRun()) {
      record->setStartedTimestamp(application().startTs.value_or(agentTime()));
      globals->setIsFirstSessionInAppRun(false);
    } else {
      record->setStartedTimestamp(agentTime());
    }
    cache->setSessionInfo(record);
    cache->setPreviousRunSessionInfo(previous);
    globals->sessionParamsManager()->reset();
  }

  // Both calls read the new session from the cache, so they must follow the block above.
  notifyReplayAgent(0);
  giveHybridCookies();

  {
    // Made and started outside commMgrLock_: making the manager asks for the capture state under
    // the manager's transmission lock, under which its thread calls back into the controller.
    std::lock_guard making(commMgrMakeLock_);
    // Checked under commMgrMakeLock_, so two sessions created at once cannot each make a manager.
    // commMgrLock_ is then taken just to store the pointer.
    auto manager = getCommunicationsManager();
    if (!manager) {
      if (auto factory = communicationsManagerFactory()) manager = factory(shared_from_this());
      std::lock_guard lock(commMgrLock_);
      communicationsManager_ = manager;
    }
    // Also called on a manager that already exists: a running thread answers NO, and one that has
    // ended is started again.
    if (manager) manager->startCommThread();
  }
  communicationsManagerSuspended_.store(false);

  if (!globals->dbManager()) {
    auto manager = QVXDBManager::init();
    manager->setAgentController(weak_from_this());
    manager->setEventThrottler(QVXCore::secondGenEventThrottler());
    globals->setDbManager(QVXDBManagerPreprocessor::initWithDBManager(manager));
  } else {
    globals->dbManager()->startDBMgrThread();
  }
  // Queued before the purge is scheduled below, so the new session's insert is ahead of the purge
  // this call requests.
  globals->dbManager()->enqueueCategory(QVXDBCategoryInsertSession, cache->sessionInfo());

  QVXLog(All, communication, "scheduling capture status update");
  // The timestamp is reset before refreshSampleRate() asks the server, so that request already
  // sees the reset.
  if (data && data->needsFreshConfig.value_or(false)) {
    globals->sessionParamsManager()->resetConfigurationTimestamp();
  }
  if (auto response = globals->sessionParamsManager()->configurationResponse();
      response && response->timestamp() != 0) {
    notifyReplayAgent(1);
  }
  refreshSampleRate();
  schedulePurgeForOldSession();
  if (Quorvane::agentBehaviour()->executionAllowed()) flushDataForced();
  return globals->capturingStatus() ? 2 : 1;
}

void QVXAgentControllerImpl::giveHybridCookies() {
  auto properties = QVXCore::getPropertyManager();
  if (!properties->isHybridApplication() || !HybridApplicationModeHelper::matches(HybridApplicationMode::cookies,
                                               properties->hybridApplicationMode())) {
    return;
  }
  auto cookies = QVXCookieManager::instance();
  cookies->setDomains(properties->setCookiesForDomain(), properties->setSecureCookiesForDomain());
  cookies->setSupportCookiesForSession(currentSession());
}

// Passes on the cached session with the payload of the current configuration, which may be absent.
// Session creation sends type 0 every time and type 1 only when a configuration with a non-zero
// timestamp exists.
void QVXAgentControllerImpl::notifyReplayAgent(int32_t type) {
  auto globals = QVXGlobals::sharedInstance();
  const auto response = globals->sessionParamsManager()->configurationResponse();
  QVXReplayAgentChannel::sharedInstance()->notifyReplayAgentOfChanges(
      globals->sessionCache()->sessionInfo(), QVXSessionParamsManager::replayPayload(response.get()),
      type);
}

void QVXAgentControllerImpl::agentController_endVisitWithEndData(const QVXEndVisitData& data) {
  createNewSession(&data);
}

void QVXAgentControllerImpl::switchSession() {
  addSessionSplitOperationWithInfo(currentSession());
}

void QVXAgentControllerImpl::splitSessionNotification(const platform::Notification& notification) {
  // Anything else posted under the name is not a session record and is ignored.
  if (auto record = notification.objectAs<QVXSessionInfo>()) {
    addSessionSplitOperationWithInfo(record);
  }
}

void QVXAgentControllerImpl::addSessionSplitOperationWithInfo(
    const std::shared_ptr<QVXSessionInfo>& record) {
  std::shared_ptr<platform::OperationQueue> queue;
  {
    // Held just long enough to copy the pointer, so the queue is not called under the lock.
    std::lock_guard lock(switchSessionLock_);
    queue = sessionSwitchQueue_;
  }
  // Requests beyond the queue limit are dropped, not deferred.
  if (!record || !queue ||
      queue->operationCount() >= ClassicRoadLimits::maxQueuedSessionSplitsCount)
    return;
  // Set before the operation is queued; set afterwards, it could overwrite the reset of an
  // operation that had already finished.
  sessionSwitchInProgress_.store(true);
  QVXLog(All, agentSession, "add session to switch queue:\n%@", record->description());
  double timeout = ClassicRoadLimits::sessionSplitTimeoutSeconds;
  if (const int32_t configured = debug_session_switch_timeout.load(); configured != 0) {
    QVXLog(Info, agentSession, "Session switch timeout was overridden: %d", configured);
    timeout = configured;
  }
  // Turns the time-out into a number of polls, rounded to the nearest. If the poll step were 0.5
  // s, a 3 s time-out would give 6 polls.
  const auto pollCount =
      static_cast<int64_t>(std::lround(timeout / ClassicRoadLimits::sessionSplitPollSeconds));
  auto operation = platform::BlockOperation::make();
  std::weak_ptr<QVXAgentControllerImpl> weak = weak_from_this();
  // The operation holds this block, so a strong pointer back to it would keep both alive for good.
  operation->addExecutionBlock(
      [weak, record, pollCount, op = std::weak_ptr<platform::Operation>(operation)] {
        if (auto self = weak.lock()) self->runSplit(record, pollCount, op);
      });
  queue->addOperation(operation);
}

void QVXAgentControllerImpl::runSplit(const std::shared_ptr<QVXSessionInfo>& record,
                                      int64_t pollCount,
                                      const std::weak_ptr<platform::Operation>& operation) {
  auto current = currentSession();
  // Drops requests that have been overtaken. With two splits queued for session 7, the first moves
  // on to 8 and the second finds 8 instead of 7 and stops.
  if (!current || current->sessionId() != record->sessionId()) {
    sessionSwitchInProgress_.store(false);
    return;
  }
  // An operation that no longer exists counts as cancelled.
  const auto cancelled = [operation] {
    auto op = operation.lock();
    return !op || op->isCancelled();
  };
  // Claimed once, at the start of the switch: the send-interval callback and the forced path
  // never both switch.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto forced = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<QVXAgentControllerImpl> weak = weak_from_this();
  auto sendInterval = QVXSendIntervalManager::sharedInstance();
  // Shared by the callback and the time-out path. It captures all it needs by value, because the
  // callback may run on after runSplit() has returned.
  auto switchStep = [weak, record, done, forced, cancelled, sendInterval] {
    auto self = weak.lock();
    if (!self) return;
    if (done->exchange(true)) {
      self->sessionSwitchInProgress_.store(false);
      return;
    }
    if (sendInterval) sendInterval->setNoOpenActionsCallback(nullptr);
    if (cancelled()) {
      self->sessionSwitchInProgress_.store(false);
      QVXLog(All, agentSession, "switching session aborted!");
      return;
    }
    QVXLog(Info, agentSession, "switching session...");
    QVXEndVisitData data = QVXEndVisitData::empty();
    // With behaviour data allowed, the visitor and user tag carry over and the id goes up by one.
    // Otherwise the ids stay unset, so createNewSession() takes them from the configuration after
    // randomizeIds(), and no tag is passed on.
    if (QVXPrivacyManager::sharedInstance()->allowsUserBehaviorDataCollection()) {
      data.siVisitorId = record->visitorId();
      data.siSessionId = record->sessionId() + 1;
      data.needsFreshConfig = true;
      data.userTag = record->userTag();
    } else {
      data.needsFreshConfig = true;
    }
    if (forced->load()) data.isForceClose = true;
    self->createNewSession(&data);
    self->sessionSwitchInProgress_.store(false);
    // Comes after the creation, so the user is identified once the new session is in the cache.
    if (data.userTag) Quorvane::identifyUser(data.userTag);
  };
  if (sendInterval) sendInterval->setNoOpenActionsCallback(switchStep);
  int64_t count = 0;
  // Blocks the queue's thread, and sleeps at least once even when pollCount is 0.
  do {
    platform::Thread::sleepForTimeInterval(ClassicRoadLimits::sessionSplitPollSeconds);
    ++count;
  } while (!done->load() && !cancelled() && count < pollCount);
  if (cancelled() && !done->load()) {
    if (sendInterval) sendInterval->setNoOpenActionsCallback(nullptr);
    return;
  }
  if (!done->load()) {
    QVXLog(All, agentSession, "session didn't want to end peacefully, forcing");
    if (sendInterval) sendInterval->setNoOpenActionsCallback(nullptr);
    // Set before the step runs, which reads it to mark the old session as force-closed. If the
    // callback claims the switch first, the exchange on done makes this call do nothing more than
    // clear the progress flag.
    forced->store(true);
    switchStep();
  }
}

void QVXAgentControllerImpl::createAppLoadingEventForNoDataCollectingSessions() {
  auto properties = QVXCore::getPropertyManager();
  // Goes on only when user opt-in is in use and performance data is not allowed.
  if (!properties->isUserOptIn() ||
      QVXPrivacyManager::sharedInstance()->allowsPerformanceDataCollection()) {
    return;
  }
  auto record = currentSession();
  if (!record) return;
  const platform::Date now = agentTime();
  auto measurement = QVXMeasurement::intervalEventWithSessionIdentification(
      record, "Loading " + record->applName().value_or(""), now, 1, 0,
      record->startedTimestamp(), nullptr, 0);
  if (!measurement) return;
  measurement->setStopTimestamp(agentTime());
  if (auto db = QVXGlobals::sharedInstance()->dbManager()) db->enqueueInsertMeasurement(measurement);
}

void QVXAgentControllerImpl::schedulePurgeForOldSession() {
  double delay = 0;
  if (appCrashedLastTime_.load()) {
    delay = ClassicRoadLimits::purgeDelayAfterCrashSeconds;
    QVXLog(All, agentSession, "Session purge will be delayed by %d seconds",
           static_cast<int>(delay));
  }
  std::weak_ptr<QVXAgentControllerImpl> weak = weak_from_this();
  platform::DispatchQueue::main()->asyncAfter(delay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Cleared when the purge runs, not when it is scheduled, so sessions created during the wait
    // are delayed too.
    self->appCrashedLastTime_.store(false);
    auto db = QVXGlobals::sharedInstance()->dbManager();
    if (!db) return;
    // The session is looked up at this moment, so after a delay it may be newer than the one that
    // scheduled the purge.
    db->enqueueCategory(QVXDBCategoryPurgeOldSessions, currentSession());
    db->enqueueCategory(QVXDBCategoryOrphanedMeasurementCheck, currentSession());
  });
}

}  // namespace qvx

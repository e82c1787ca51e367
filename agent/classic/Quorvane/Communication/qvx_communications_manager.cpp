/*
 * Runs the classic agent's two worker threads and the shared URL session they depend on. The
 * communication thread drains the controller's queues and hands each directive to a dispatcher,
 * which sends, purges, suspends, broadcasts or stops. The timed thread exists while directives
 * wait for their expiry, and moves due ones into the controller's normal queue, so that they too
 * are carried out on the communication thread. Stopping is cooperative: a flag and a status are
 * set, and each loop notices at its next check. Atomics carry the flags, while one recursive lock
 * guards the timed map together with the state of its thread.
 */
#include "agent/classic/Quorvane/Communication/qvx_communications_manager.h"

#include <typeinfo>

#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Communication/qvx_capture_state_requests.h"
#include "agent/classic/Quorvane/Communication/qvx_cert_manager.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_version.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Communication/URLSession/same_origin_redirect.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/dispatch_source_timer.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/threads/thread.h"
#include "platform/runtime/exception.h"

namespace qvx {
namespace {

// Shared by all managers of the process: the very first thread start keeps the notifications
// queued before it, and later starts purge theirs.
std::atomic<bool> gFirstStart{true};
std::mutex gSessionLock;
// Never destroyed: the communication thread may still ask for it while the process exits.
std::shared_ptr<platform::NSURLSession>& gSession = *new std::shared_ptr<platform::NSURLSession>;

// A platform exception as it is, anything else as one named after its type.
platform::NSException asPlatformException(const std::exception_ptr& error) {
  // Rethrowing is the way to get at the type behind an exception_ptr. The platform type is caught
  // first so that its own name and call stack reach the report.
  try {
    std::rethrow_exception(error);
  } catch (const platform::NSException& exception) {
    return exception;
  } catch (const std::exception& exception) {
    return platform::NSException(typeid(exception).name(), exception.what());
  } catch (...) {
    return platform::NSException("UnknownException", "a non-exception object was thrown");
  }
}

}  // namespace

QVX_DEFINE_CLASS(QVXCommunicationsManager, "QVXCommunicationsManager", platform::NSObject) {
  // The URL session finds its delegate's methods by selector, so this string has to stay exactly
  // as the session-level challenge callback is spelled.
  builder.method("URLSession:didReceiveChallenge:completionHandler:",
                 [](QVXCommunicationsManager&, platform::Id,
                    platform::NSURLAuthenticationChallengeRef challenge,
                    platform::NSURLSessionChallengeCompletion completion) {
                   QVXCertManager::instance().handleChallenge(challenge, completion);
                 });
  addSameOriginRedirectMethod(builder);
}

std::shared_ptr<QVXCommunicationsManager> QVXCommunicationsManager::initOnly(
    std::shared_ptr<QVXAgentController> controller) {
  // Creation and initialisation are two steps because initWithAllValues calls shared_from_this(),
  // which needs a shared_ptr that already owns the object.
  auto manager = platform::create<QVXCommunicationsManager>();
  manager->initWithAllValues(std::move(controller), kCreated);
  return manager;
}

std::shared_ptr<QVXCommunicationsManager> QVXCommunicationsManager::initAndStart(
    std::shared_ptr<QVXAgentController> controller) {
  auto manager = initOnly(std::move(controller));
  manager->startCommThread();
  return manager;
}

std::shared_ptr<QVXAgentBehaviour> QVXCommunicationsManager::agentBehaviour() {
  // Never destroyed: the communication thread may still ask while the process exits.
  static const auto& behaviour =
      *new const std::shared_ptr<QVXAgentBehaviour>(QVXAgentBehaviour::sharedInstance());
  return behaviour;
}

std::shared_ptr<platform::NSURLSession> QVXCommunicationsManager::urlSession() {
  std::lock_guard guard(gSessionLock);
  return gSession;
}

void QVXCommunicationsManager::initWithAllValues(std::shared_ptr<QVXAgentController> controller,
                                                 uint64_t status) {
  agentController_ = std::move(controller);
  status_.store(status);
  runtimeProperties_ = QVXRuntimeProperties::sharedInstance();
  globals_ = QVXGlobals::sharedInstance();
  sessions_ = globals_->sessionCache();
  {
    // The first manager creates the session and becomes its delegate; later managers find it set
    // and share it, together with that first delegate. The lock keeps two managers that initialise
    // at once from each creating one.
    std::lock_guard guard(gSessionLock);
    if (!gSession) {
      auto configuration = platform::NSURLSessionConfiguration::defaultSessionConfiguration();
      // This timeout covers a single request's wait for data, while exchange() separately limits
      // its whole wait to 30 s. The cache settings make each answer come from the server, not from
      // an earlier response.
      configuration.timeoutIntervalForRequest = 10.0;
      configuration.requestCachePolicy =
          platform::NSURLRequestCachePolicy::reloadIgnoringLocalCacheData;
      configuration.hasURLCache = false;
      gSession = platform::NSURLSession::sessionWithConfiguration(configuration, shared_from_this());
    }
  }
  if (auto requests = QVXCaptureStateRequests::installed()) {
    requests->checkCapturingReturningResult(*this, nullptr, true);
  }
  const auto properties = QVXCore::getPropertyManager();
  if (properties && properties->enableOfflineRecovery()) {
    // The listener holds a weak pointer so that its registration does not keep the manager alive;
    // once the manager is gone, a connectivity change does nothing here.
    std::weak_ptr<Object> weak = shared_from_this();
    QVXCore::getNetworkProtocolManager()->addConnectivityChangeListener(
        [weak](bool connected) {
          if (auto self = std::dynamic_pointer_cast<QVXCommunicationsManager>(weak.lock())) {
            self->onConnectivityChanged(connected);
          }
        });
  }
}

// Starts the thread from any state but starting or running, so a stopped manager can be started
// again. The status becomes kStarting before the thread exists, which makes a following call
// return false instead of adding a second thread.
bool QVXCommunicationsManager::startCommThread() {
  const uint64_t state = status_.load();
  if (state == kRunning || state == kStarting) {
    QVXLog(All, communication, "Comm thread already running - ignoring request to startCommThread");
    return false;
  }
  // The exchange stands first in the condition so that the first start is used up even when there
  // is no controller.
  if (!gFirstStart.exchange(false) && agentController_) agentController_->purgeNotifications();
  status_.store(kStarting);
  // A previous stop leaves this flag set; without the reset the new thread would leave its loop at
  // once.
  stop_.store(false);
  auto self = std::static_pointer_cast<QVXCommunicationsManager>(shared_from_this());
  // The lambda's shared pointer keeps the manager alive until run() returns.
  auto thread = platform::Thread::make([self] { self->run(); });
  thread->setName("QVX_COMM_THREAD_" + std::string(kQVXAgentVersionString));
  thread->start();
  return true;
}

void QVXCommunicationsManager::run() {
  QVXLog(All, communication, "Communication thread started");
  status_.store(kRunning);
  try {
    // The stop flag is read between passes, so a stop takes effect after the current pass and its
    // sleeps. After a first failure, for example, the loop sleeps 10 s and then 1 s before it
    // looks at the flag and the queues again.
    while (!stop_.load()) {
      const double pause = processDirectives();
      if (pause > 0) platform::Thread::sleepForTimeInterval(pause);
      platform::Thread::sleepForTimeInterval(1.0);
    }
  } catch (...) {
    reportException(std::current_exception(), "SELF_MONITORING_ERROR_COM_RUN2");
  }
  QVXLog(All, communication, "Communication thread terminating...");
  // The status is set before the controller is told, so a controller that checks it during the
  // callback sees a stopped thread.
  status_.store(kStopped);
  if (auto controller = globals_->agentController()) controller->commManagerShutdownCompleted();
}

// Drains until both queues are empty, a stop is ordered or a directive throws. The priority queue
// is asked again before each directive, so an urgent one that arrives during the drain overtakes
// the normal ones still waiting. A directive that throws has already left its queue and is not run
// again from here; the others wait for the next pass.
double QVXCommunicationsManager::processDirectives() {
  // Taken once per drain: a session switch inside the loop does not change it. The dispatcher uses
  // it for the stop order, while other directives bring their own session.
  const auto current = sessions_->sessionInfo();
  try {
    while (!stop_.load()) {
      sessions_->checkSessionNeedsToSwitch(nullptr);
      auto directive = agentController_ ? agentController_->dequeueNotificationPriority() : nullptr;
      if (!directive && agentController_) directive = agentController_->dequeueNotificationNormal();
      if (!directive) break;
      QVXLog(All, communication, "Processing directive=%@", directive->description());
      handleDirective(directive, current);
      // One directive that ends without an exception clears the count, so only an unbroken row of
      // failures leads to the stop below.
      consecutiveFailures_.store(0);
    }
  } catch (...) {
    // Whatever a directive throws ends here: reported, counted and answered by a pause.
    reportException(std::current_exception(), "SELF_MONITORING_ERROR_COM_RUN1");
    const int failures = ++consecutiveFailures_;
    // Below the limit, the count picks the pause: failure 1 reads index 0 (10 s), failure 2 index
    // 1 (30 s), failure 3 index 2 (60 s). The table therefore needs an entry for each count under
    // the limit. At the limit the thread orders its own stop, just as the stop directive does.
    if (failures >= ClassicRoadLimits::maxConsecutiveFailuresCount) {
      std::lock_guard guard(timedDirectivesLock_);
      stopAsOrderedLocked(current);
      return 0;
    }
    return ClassicRoadLimits::failurePausesSeconds[failures - 1];
  }
  return 0;
}

void QVXCommunicationsManager::reportException(const std::exception_ptr& error, const char* name) {
  // This runs inside catch handlers on both threads, where a second exception, from the monitor or
  // from formatting the stack, would otherwise escape the handler.
  try {
    const auto exception = asPlatformException(error);
    if (auto monitor = globals_->selfMonitoringManager()) monitor->monitoringException(exception, name);
    std::string stack;
    for (const auto& frame : exception.callStackSymbols()) stack += frame + "\n";
    QVXLog(Warning, communication, "%@ ex: %@ , desc: %@ , stacktrace: %@",
           std::string("Communication Manager communication error."), exception.name(),
           exception.description(), stack);
  } catch (...) {
    // Reporting must not end the thread.
  }
}

// The caller must hold timedDirectivesLock_. Both the stop directive and the failure limit end
// here; the status stays kStopping until run() leaves its loop and sets kStopped.
void QVXCommunicationsManager::stopAsOrderedLocked(const std::shared_ptr<QVXSessionInfo>& current) {
  // A running timed thread is stopped through its own map: an expiry one second in the past makes
  // the directive due at the next scan. If that thread is already stopped, nothing is queued,
  // since queuing would start it again just to end it.
  if (statusTimedDirectivesThread_ != kStopped) {
    enqueueTimedLocked(QVXInternalDirective::initWithTimedDirective(
        QVXDirectiveStopTimeDirectiveCommThread, current, agentTime().addingTimeInterval(-1.0)));
  }
  stop_.store(true);
  status_.store(kStopping);
}

void QVXCommunicationsManager::handleDirective(
    const std::shared_ptr<QVXInternalDirective>& directive,
    const std::shared_ptr<QVXSessionInfo>& current) {
  const auto session = std::dynamic_pointer_cast<QVXSessionInfo>(directive->sessionIdentification());
  switch (directive->directive()) {
    // runTimedDirectives() replaces this code with the carried directive before queuing, so it
    // arrives here only if something queued the wrapper directly. It is logged and dropped.
    case QVXDirectiveTimedDirective:
      QVXLog(Severe, communication,
             "### Directive received: SHOULD NOT COME HERE WITH THIS DIRECTIVE - Timed "
             "Directive:'%@' set to expired at %@",
             QVXInternalDirective::toString(directive->timedDirective()),
             directive->timedDirectiveExpirationTS());
      break;
    case QVXDirectiveApplicationIsShuttingDown:
      QVXLog(All, communication, "Directive received: Application Shutdown");
      if (agentController_) agentController_->beginShutdown();
      break;
    case QVXDirectiveStopCommThread: {
      QVXLog(All, communication, "Directive received: Stop Comm Thread");
      std::lock_guard guard(timedDirectivesLock_);
      stopAsOrderedLocked(current);
      break;
    }
    // The timed thread has acted on this directive before passing it on, so nothing is left to do
    // but log it.
    case QVXDirectiveStopTimeDirectiveCommThread:
      QVXLog(All, communication, "Directive received: Stop Timed Directive Comm Thread is complete");
      break;
    case QVXDirectiveGetCaptureState:
      QVXLog(All, communication, "Directive received: Get Capture State");
      if (auto requests = QVXCaptureStateRequests::installed()) {
        requests->checkBeaconCaptureResponseState(*this);
      }
      break;
    case QVXDirectiveGetMetrics: {
      // The pointer form of any_cast gives null instead of throwing when the object is absent or
      // of another type; the directive's own session then serves as the record. Without a record
      // nothing is queued for the database.
      const auto* target = std::any_cast<std::shared_ptr<QVXSessionInfo>>(&directive->associatedObject());
      const auto record = target != nullptr ? *target : session;
      QVXLog(All, communication,
             "Directive received: Get Metrics, Send metrics into DB queue, sessionId = %d",
             record ? static_cast<int>(record->sessionId()) : 0);
      if (auto db = globals_->dbManager(); db && record) db->enqueueCategory(QVXDBCategorySendMetrics, record);
      break;
    }
    case QVXDirectiveSendMetrics:
      QVXLog(All, communication, "Directive received: Send Metrics, sessionId = %tu",
             static_cast<std::size_t>(directive->sessionId()));
      // Only presence is checked here; the shape of the payload is judged by sendMetrics(), whose
      // result is not used.
      if (!directive->associatedObject().has_value()) {
        QVXLog(Severe, communication,
               "Error: Directive received: Send Metrics - associated ID (sessionInfo) is NULL");
      } else {
        sendMetrics(directive->sessionId(), directive->sequenceNumber(),
                    directive->associatedObject());
      }
      break;
    case QVXDirectiveCommRetriesExhausted:
      QVXLog(All, communication, "Directive received: Comm Retries Exhausted");
      handleCommRetriesExhausted();
      break;
    case QVXDirectivePurgeSessionData:
      QVXLog(All, communication, "Directive received: Purge Session Data, sessionId = %tu",
             static_cast<std::size_t>(directive->sessionId()));
      purgeSessionDataExcludingVisitorId(directive->visitorId(), directive->sessionId(),
                                         directive->sequenceNumber(), globals_->capturingStatus());
      break;
    case QVXDirectiveCommSuspendSession:
      QVXLog(All, communication, "Directive received: Comm Suspend Session");
      if (agentController_) agentController_->suspendCommunicationsForSession();
      break;
    case QVXDirectiveBroadcastCommErrors:
      QVXLog(All, communication,
             "Directive received: BroadcastCommErrors, bubbling up the error to the instrumented "
             "app");
      broadcastCommErrors(*directive);
      break;
    default:
      QVXLog(Warning, communication, "Directive received: UNKNOWN");
      break;
  }
}

// Delays the problem notification until the communication thread has stopped or the ticks have run
// out, whichever comes first, and then posts it on the main queue. An associated object of another
// type, or a null result, still leads to a notification, with an empty map.
void QVXCommunicationsManager::broadcastCommErrors(const QVXInternalDirective& directive) {
  auto problem = std::make_shared<QVXCommunicationProblem>();
  if (const auto* result =
          std::any_cast<std::shared_ptr<QVXCommunicationResult>>(&directive.associatedObject());
      result != nullptr && *result) {
    if (auto response = (*result)->response()) (*problem)["response"] = response;
    if (auto error = (*result)->error()) (*problem)["error"] = *error;
  }
  auto self = std::static_pointer_cast<QVXCommunicationsManager>(shared_from_this());
  auto timer = platform::DispatchSourceTimer::make(broadcastQueue_ ? broadcastQueue_
                                                                   : platform::DispatchQueue::global());
  auto countdown = std::make_shared<int>(ClassicRoadLimits::broadcastTicksCount);
  std::weak_ptr<platform::DispatchSourceTimer> weakTimer = timer;
  timer->setEventHandler([self, countdown, weakTimer, problem] {
    // Each tick lowers the count while the thread is not stopped, and the tick that finds zero
    // posts. A count of 3 would thus use three ticks for waiting and post on the fourth.
    if (self->status() != kStopped && *countdown != 0) {
      --*countdown;
      return;
    }
    // Cancelling before posting ends the ticks, so the notification goes out once. The handler
    // holds the timer weakly, since the cancel handler below already owns it.
    if (auto running = weakTimer.lock()) running->cancel();
    std::shared_ptr<const QVXCommunicationProblem> object = problem;
    platform::DispatchQueue::main()->async([object] {
      platform::NotificationCenter::defaultCenter().postNotificationName(
          kQVXCommunicationProblemNotification, std::const_pointer_cast<QVXCommunicationProblem>(object));
    });
  });
  // The timer keeps itself alive until cancelled.
  timer->setCancelHandler([timer] {});
  timer->schedule(platform::DispatchTime::now(), 0.1, 0.1);
  timer->resume();
}

// ---- Timed directives ---------------------------------------------------------------------------

void QVXCommunicationsManager::enqueueTimedNotification(
    const std::shared_ptr<QVXInternalDirective>& directive) {
  // The key is the directive's place in the map, and enqueueTimedLocked() dereferences it
  // unchecked, so a directive without one is dropped here.
  if (!directive || !directive->internalKey()) return;
  std::lock_guard guard(timedDirectivesLock_);
  enqueueTimedLocked(directive);
}

void QVXCommunicationsManager::enqueueTimedLocked(
    const std::shared_ptr<QVXInternalDirective>& directive) {
  // A directive with the same key replaces the one that was waiting under it.
  timedDirectives_[*directive->internalKey()] = directive;
  if (statusTimedDirectivesThread_ != kStopped) return;
  // Set under the lock before the thread starts, so a second enqueue does not start another. The
  // thread in turn sets kStopped under this lock with the map empty; a new directive is therefore
  // either seen by the running thread or starts a fresh one.
  statusTimedDirectivesThread_ = kStarting;
  auto self = std::static_pointer_cast<QVXCommunicationsManager>(shared_from_this());
  platform::Thread::make([self] { self->runTimedDirectives(); })->start();
}

uint64_t QVXCommunicationsManager::statusTimedDirectivesThread() const {
  std::lock_guard guard(timedDirectivesLock_);
  return statusTimedDirectivesThread_;
}

std::vector<std::shared_ptr<QVXInternalDirective>> QVXCommunicationsManager::timedDirectives()
    const {
  std::lock_guard guard(timedDirectivesLock_);
  std::vector<std::shared_ptr<QVXInternalDirective>> result;
  for (const auto& [key, directive] : timedDirectives_) result.push_back(directive);
  return result;
}

// Wakes about once a second and scans the map only when its size changed, no expiry is known yet,
// or the known expiry has come. Say directives are due at 0, 5 and 9 s and the scan runs at 6 s:
// the first two are handed over, the third sets nextExpiry to 9 s and seenCount to 1, and the
// passes until then skip the scan.
void QVXCommunicationsManager::runTimedDirectives() {
  QVXLog(All, communication, "runTimedDirectives thread started");
  std::optional<platform::Date> nextExpiry;
  std::size_t seenCount = 0;
  bool stop = false;
  while (true) {
    {
      std::unique_lock guard(timedDirectivesLock_);
      statusTimedDirectivesThread_ = kRunning;
      try {
        bool scan = false;
        const auto now = agentTime();
        if (timedDirectives_.size() != seenCount) {
          QVXLog(All, communication, "runTimedDirectives thread - _timedDirectives count changed");
          scan = true;
        } else if (!nextExpiry) {
          QVXLog(All, communication, "runTimedDirectives thread - first time thru - sanity check");
          scan = true;
        } else if (now >= *nextExpiry) {
          QVXLog(All, communication, "runTimedDirectives thread - directive expiration reached");
          scan = true;
        }
        if (scan) {
          QVXLog(All, communication, "runTimedDirectives thread - checking directives");
          for (auto entry = timedDirectives_.begin(); entry != timedDirectives_.end();) {
            const auto& directive = entry->second;
            const auto expiry = directive->timedDirectiveExpirationTS().value_or(platform::Date());
            // The map is kept in expiry order, so the first directive that is not yet due ends the
            // scan: those after it are due no earlier.
            if (now < expiry) {
              nextExpiry = expiry;
              seenCount = timedDirectives_.size();
              QVXLog(All, communication,
                     "runTimedDirectives thread - directive not expired yet - set to expire at %@ "
                     "- %i directives queued",
                     expiry, static_cast<int>(seenCount));
              break;
            }
            QVXLog(All, communication,
                   "runTimedDirectives thread - directive expiration %@ reached - enqueueing %@",
                   expiry, QVXInternalDirective::toString(directive->timedDirective()));
            // The wrapper becomes the directive it carries; without this the dispatcher would
            // receive the timed code and drop it.
            directive->setDirective(directive->timedDirective());
            if (agentController_) agentController_->enqueueNotificationNormal(directive);
            if (directive->directive() == QVXDirectiveStopTimeDirectiveCommThread) {
              QVXLog(All, communication,
                     "runTimedDirectives thread has been told to stop immediately...");
              stop = true;
              // A stop discards the directives still waiting; they are not handed to the
              // controller.
              timedDirectives_.clear();
              break;
            }
            // Erased after the last use of `directive`, which is a reference into this entry. An
            // entry whose hand-over throws is not erased and stays in the map.
            entry = timedDirectives_.erase(entry);
          }
          if (timedDirectives_.empty()) seenCount = 0;
        }
      } catch (...) {
        reportException(std::current_exception(), "SELF_MONITORING_ERROR_COM_RUN1");
      }
      // This check also runs after a caught exception, so an error ends the thread only if the map
      // is empty.
      if (stop || timedDirectives_.empty()) {
        statusTimedDirectivesThread_ = kStopped;
        QVXLog(All, communication, "runTimedDirectives thread is stopped...");
        break;
      }
    }
    // The sleep is outside the locked block so that other threads can add directives meanwhile. A
    // directive can be handed over about a second after its expiry.
    platform::Thread::sleepForTimeInterval(1.0);
  }
  QVXLog(All, communication, "%@ runTimedDirectives thread terminating...",
         std::string("Quorvane Pantrel (iOS)"));
}

// ---- Flags, flushes, shutdown -------------------------------------------------------------------

void QVXCommunicationsManager::setCommunicationsInProgressPrivate(bool value) {
  QVXLog(All, communication, "setting communication in progress: %@",
         std::string(value ? "YES" : "NO"));
  communicationsInProgress_.store(value);
}

// The in-progress flag is the gate: once set here, further calls return early until something
// clears it, as communicationsAborted() does.
void QVXCommunicationsManager::flushReadyToSendQueue() {
  if (getIsCommunicationsInProgress()) {
    QVXLog(All, communication, "Bypassing flushing measurements because communication is in progress");
    return;
  }
  QVXLog(All, communication, "Flushing measurements");
  flushRequestInProcess_.store(true);
  setCommunicationsInProgressPrivate(true);
  const auto current = sessions_->sessionInfo();
  if (agentController_) {
    // The session is passed twice, as the directive's session and as its associated object; the
    // dispatcher looks at the associated object first.
    agentController_->enqueueNotificationNormal(
        QVXInternalDirective::initWithDirective(QVXDirectiveGetMetrics, current, current));
  }
}

// Unlike flushReadyToSendQueue(), this does not stop when communication is in progress. It sets
// the flag itself, then flushes the interval manager's data and, if events can be scheduled, the
// core module's events.
void QVXCommunicationsManager::flushDataForced() {
  setCommunicationsInProgressPrivate(true);
  if (auto interval = QVXSendIntervalManager::sharedInstance()) interval->flushData();
  if (auto events = QVXCore::getCommunicationManager(); events && events->canScheduleEvents()) {
    events->flush();
  }
}

void QVXCommunicationsManager::onConnectivityChanged(bool connected) {
  // Acts only when the network returns after capture was switched off for network trouble. The
  // flag is cleared below, so a repeated "connected" report does not request the configuration
  // again.
  if (!connected || !globals_->captureOffDueToNetworkIssues()) return;
  commRetryFailures_.store(0);
  globals_->setCaptureOffDueToNetworkIssues(false);
  if (auto requests = QVXCaptureStateRequests::installed()) {
    requests->refreshSampleRateWithStartNewSession(*this, false, true);
  }
}

// Stops the send interval first, then takes one of two paths. With the thread not stopped, the
// current session's metrics are queued for the database and the end is reported later, when run()
// leaves its loop. With the thread stopped, no loop is left to report it, so both completion calls
// are made at once.
void QVXCommunicationsManager::beginShutdown() {
  if (auto interval = QVXSendIntervalManager::sharedInstance()) interval->stop();
  if (status_.load() != kStopped) {
    if (auto db = globals_->dbManager()) {
      db->enqueueCategory(QVXDBCategorySendMetrics, sessions_->sessionInfo());
    }
    return;
  }
  if (agentController_) {
    agentController_->completeShutdown();
    agentController_->commManagerShutdownCompleted();
  }
}

}  // namespace qvx

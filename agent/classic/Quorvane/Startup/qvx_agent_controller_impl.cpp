/*
 * Runs the classic agent from boot to shutdown: it keeps the settings, holds two directive queues
 * for the communication thread, switches capture and reacts to application notifications. A boot
 * enters through getSingletonAndCreateNewSession, which initialises the controller before it opens
 * a session. setCapturing starts the worker threads, or queues a stop for the communication thread
 * and lets a timer ask the server for the capture state. Shutdown is a chain: beginShutdown,
 * completeShutdown, the end of the communication thread, the end of the database thread, then one
 * notification on the main queue. Settings, refresh timer and shutdown state share fieldsLock_;
 * the queues have a lock of their own.
 */
#include "agent/classic/Quorvane/Startup/qvx_agent_controller_impl.h"

#include <utility>

#include "agent/classic/Quorvane/Communication/qvx_capture_state_requests.h"
#include "agent/classic/Quorvane/Communication/qvx_communication_result.h"
#include "agent/classic/Quorvane/Communication/qvx_communications_manager.h"
#include "agent/classic/Quorvane/Communication/qvx_configuration_requests.h"
#include "agent/classic/Quorvane/Communication/qvx_internal_directive.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_version.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/application_notifications.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/threads/thread.h"
#include "platform/foundation/threads/timer.h"
#include "platform/uikit/ui_application.h"

namespace qvx {

std::atomic<int32_t> debug_session_switch_timeout{0};

namespace {

constexpr int32_t kDirectiveStopCommThread = 3;

// Allocated once and never freed, so the lock stays usable by code that still runs while static
// objects are being destroyed.
std::mutex& factoryLock() {
  static std::mutex& lock = *new std::mutex;
  return lock;
}

// Read and written under factoryLock(). An empty function in the slot means that the default
// transport is used.
QVXAgentControllerImpl::CommunicationsManagerFactory& factorySlot() {
  static auto& factory = *new QVXAgentControllerImpl::CommunicationsManagerFactory;
  return factory;
}

// The classic transport's communication manager as the controller drives it. The capture-state
// requests are the configuration side's (none installed: nothing is asked).
class TransportCommunications final : public QVXCommunicationsManagerProtocol {
 public:
  explicit TransportCommunications(std::shared_ptr<QVXCommunicationsManager> manager)
      : manager_(std::move(manager)) {}
  // Passed on as a plain number, which the controller compares with 3 and 4 before it starts the
  // thread or flushes.
  int64_t status() const override { return static_cast<int64_t>(manager_->status()); }
  bool startCommThread() override { return manager_->startCommThread(); }
  void beginShutdown() override { manager_->beginShutdown(); }
  void communicationsAborted() override { manager_->communicationsAborted(); }
  void flushDataForced() override { manager_->flushDataForced(); }
  void flushReadyToSendQueue() override { manager_->flushReadyToSendQueue(); }
  bool getIsCommunicationsInProgress() const override {
    return manager_->getIsCommunicationsInProgress();
  }
  bool isFlushRequestInProcess() const override { return manager_->isFlushRequestInProcess(); }
  // Prefers the sample-rate request of the installed object when that is a
  // QVXConfigurationRequests. Otherwise it falls back to the general request with no new session
  // and no flush, which does nothing if no object is installed.
  void refreshSampleRate() override {
    if (auto requests =
            std::dynamic_pointer_cast<QVXConfigurationRequests>(QVXCaptureStateRequests::installed())) {
      requests->refreshSampleRate(*manager_);
    } else {
      refreshSampleRateWithStartNewSession(false, false);
    }
  }
  void refreshSampleRateWithStartNewSession(bool startNewSession, bool flushEvents) override {
    if (auto requests = QVXCaptureStateRequests::installed()) {
      requests->refreshSampleRateWithStartNewSession(*manager_, startNewSession, flushEvents);
    }
  }

 private:
  std::shared_ptr<QVXCommunicationsManager> manager_;
};

// The directive is meant for the thread and not for a session, so it carries an empty session
// identification.
std::shared_ptr<QVXInternalDirective> stopCommThreadDirective() {
  return QVXInternalDirective::initWithDirective(
      kDirectiveStopCommThread,
      std::make_shared<QVXSessionIdentification>(QVXSessionIdentification::empty()));
}

// The directive's code for a log line.
std::string directiveName(const std::shared_ptr<QVXInternalDirective>& directive) {
  return directive ? std::to_string(directive->directive()) : std::string("nil");
}

}  // namespace

// Not a plain query: each call that finds both threads ended adds one to deadCount_.
// assessShutdownStatus uses this to tell the first such answer, count 1, from later ones.
bool QVXShutdownState::isDead() {
  if (!commShutdownCompleted_.load() || !dbShutdownCompleted_.load()) return false;
  deadCount_.fetch_add(1);
  return true;
}

// ---- making and initialising -------------------------------------------------------------------

std::shared_ptr<QVXAgentControllerImpl> QVXAgentControllerImpl::getSingletonAndCreateNewSession(
    const QVXApplicationSettings& application, const std::string& beaconEndpoint,
    bool allowAnyCert, const std::string& agentApiVersion) {
  // The controller must be owned by a shared_ptr before initWithApplication runs, because the
  // observers registered there take weak_from_this(). An existing controller is reused but
  // initialised again, so a second boot gets fresh settings and empty queues.
  auto globals = QVXGlobals::sharedInstance();
  auto controller = std::dynamic_pointer_cast<QVXAgentControllerImpl>(globals->agentController());
  if (!controller) {
    controller = std::make_shared<QVXAgentControllerImpl>();
    globals->setAgentController(controller);
    // Another controller held by the shared state stays; this one then serves only this boot.
  }
  controller->initWithApplication(application, beaconEndpoint, allowAnyCert, agentApiVersion);
  controller->createNewSession(nullptr);
  return controller;
}

std::shared_ptr<QVXSessionInfo> QVXAgentControllerImpl::currentSession() {
  return QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
}

// Answers a copy of the installed factory, so the caller runs it without holding the lock. With
// none installed, the answer builds the classic transport around a manager that is given the
// controller.
QVXAgentControllerImpl::CommunicationsManagerFactory
QVXAgentControllerImpl::communicationsManagerFactory() {
  {
    std::lock_guard lock(factoryLock());
    if (factorySlot()) return factorySlot();
  }
  return [](std::shared_ptr<QVXAgentController> controller)
             -> std::shared_ptr<QVXCommunicationsManagerProtocol> {
    return std::make_shared<TransportCommunications>(
        QVXCommunicationsManager::initOnly(std::move(controller)));
  };
}

// Setting an empty function brings the default transport back, since communicationsManagerFactory
// tests the slot before using it.
void QVXAgentControllerImpl::setCommunicationsManagerFactory(CommunicationsManagerFactory factory) {
  std::lock_guard lock(factoryLock());
  factorySlot() = std::move(factory);
}

QVXAgentControllerImpl::QVXAgentControllerImpl() = default;

// Takes out every observer registered under this object, including the split request that
// removeLifecycleObservers leaves in place.
QVXAgentControllerImpl::~QVXAgentControllerImpl() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void QVXAgentControllerImpl::initWithApplication(const QVXApplicationSettings& application,
                                                 const std::string& beaconEndpoint,
                                                 bool allowAnyCert,
                                                 const std::string& agentApiVersion) {
  // Only one slash is cut: "host/beacon/" becomes "host/beacon", while "host//" keeps one and
  // becomes "host/". An empty endpoint is left as it is, as back() on an empty string is not
  // allowed.
  std::string endpoint = beaconEndpoint;
  if (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  {
    std::lock_guard lock(fieldsLock_);
    application_ = application;
    agentApiVersion_ = agentApiVersion;
    beaconEndpoint_ = endpoint;
  }
  rumCommRetryDelay_.store(60);
  QVXLog(All, configuration, "set globals rumConfigServerHost: %@", endpoint);
  allowAnyCert_.store(allowAnyCert);
  // The limits start from the shared defaults at each initialisation, so values changed during an
  // earlier run do not carry over into the next one.
  const QVXDefaultValues& defaults = QVXDefaultValues::sharedInstance();
  rumCommMaxRetries_.store(defaults.commMaxRetries);
  rumCommMaxReconnects_.store(defaults.commMaxReconnects);
  rumCommTimeout_.store(static_cast<double>(defaults.commTimeout));
  QVXLog(All, configuration, "setRumCommTimeout: %d", defaults.commTimeout);
  rumBeaconMaxRetries_.store(defaults.beaconMaxRetries);

  sessionSwitchInProgress_.store(false);
  // The store is given a function and not a value: the privacy manager is asked whenever the
  // function is called, so a later change of the privacy options counts without installing it
  // again.
  QVXCore::getSessionConfigStore()->setShouldRandomizeIds(
      [] { return !QVXPrivacyManager::sharedInstance()->allowsUserBehaviorDataCollection(); });

  {
    // emplace replaces whatever was there, so directives left from an earlier run are gone. It
    // also opens the queues: the enqueue methods throw directives away while a queue does not
    // exist.
    std::lock_guard lock(rumNotificationQueueLock_);
    priorityQueue_.emplace();
    normalQueue_.emplace();
  }
  {
    std::lock_guard lock(switchSessionLock_);
    // One operation at a time, so session switches put on this queue cannot overlap.
    sessionSwitchQueue_ = platform::OperationQueue::make("QVXSessionSwitchQueue");
    sessionSwitchQueue_->setMaxConcurrentOperationCount(1);
    sessionSwitchQueue_->setQualityOfService(platform::DispatchQoS::userInteractive);
  }
  // Registered after the queues exist, because the handlers can lead to calls that queue
  // directives.
  registerLifecycleObservers();
  // A shutdown or a suspension leaves this flag set. Without clearing it here, the next run would
  // skip its background flush and its shutdown would not queue a stop for the communication
  // thread.
  communicationsManagerSuspended_.store(false);
}

void QVXAgentControllerImpl::registerLifecycleObservers() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The notification centre keeps the callbacks, so they hold the controller weakly. A strong
  // pointer would keep it alive for as long as it is registered.
  std::weak_ptr<QVXAgentControllerImpl> weak = weak_from_this();
  const auto observe = [&](bool& flag, const char* name,
                           void (QVXAgentControllerImpl::*handler)(const platform::Notification&)) {
    // Registered only while the flag is clear: a boot after a shutdown registers again, once.
    if (flag) return;
    flag = true;
    center.addObserver(this, name, [weak, handler](const platform::Notification& n) {
      if (auto self = weak.lock()) ((*self).*handler)(n);
    });
  };
  {
    // The flags are tested and set under fieldsLock_, as in removeLifecycleObservers, so
    // registering and removing cannot interleave and leave a flag that disagrees with the centre.
    std::lock_guard lock(fieldsLock_);
    observe(willTerminateObserved_, platform::UIApplicationWillTerminateNotification,
            &QVXAgentControllerImpl::mainApplicationWillTerminate);
    observe(didBecomeActiveObserved_, platform::UIApplicationDidBecomeActiveNotification,
            &QVXAgentControllerImpl::mainApplicationDidBecomeActive);
    observe(willResignActiveObserved_, platform::UIApplicationWillResignActiveNotification,
            &QVXAgentControllerImpl::mainApplicationWillResignActive);
    observe(didFinishLaunchingObserved_, platform::UIApplicationDidFinishLaunchingNotification,
            &QVXAgentControllerImpl::mainApplicationDidFinishLaunching);
  }
  // The split request is observed once per process: it outlives shutdowns.
  static std::atomic<bool> yieldObserved{false};
  if (!yieldObserved.exchange(true)) {
    center.addObserver(this, kQVXSessionNeedsToYieldNotification,
                       [weak](const platform::Notification& n) {
                         if (auto self = weak.lock()) self->splitSessionNotification(n);
                       });
  }
}

// Clears each flag along with its observer, which is what lets the next initWithApplication
// register again.
void QVXAgentControllerImpl::removeLifecycleObservers() {
  auto& center = platform::NotificationCenter::defaultCenter();
  std::lock_guard lock(fieldsLock_);
  const auto remove = [&](bool& flag, const char* name) {
    if (!flag) return;
    center.removeObserver(this, name);
    flag = false;
  };
  remove(willTerminateObserved_, platform::UIApplicationWillTerminateNotification);
  remove(didBecomeActiveObserved_, platform::UIApplicationDidBecomeActiveNotification);
  remove(willResignActiveObserved_, platform::UIApplicationWillResignActiveNotification);
  remove(didFinishLaunchingObserved_, platform::UIApplicationDidFinishLaunchingNotification);
}

// ---- plain fields ------------------------------------------------------------------------------

QVXApplicationSettings QVXAgentControllerImpl::application() const {
  std::lock_guard lock(fieldsLock_);
  return application_;
}

std::string QVXAgentControllerImpl::agentApiVersion() const {
  std::lock_guard lock(fieldsLock_);
  return agentApiVersion_;
}

std::string QVXAgentControllerImpl::rumConfigBeaconEndpoint() const {
  std::lock_guard lock(fieldsLock_);
  return beaconEndpoint_;
}

// Stored values of 1 second or less count as not set: 30 answers 30, while 1 or 0 answers 60.
double QVXAgentControllerImpl::rumCommTimeout() const {
  const double stored = rumCommTimeout_.load();
  return stored > 1.0 ? stored : 60.0;
}

// Hands out a shared pointer copied under the lock, so a caller can go on using the manager after
// the lock is released, even if the field changes meanwhile. Null means that there is none, and
// callers check for it.
std::shared_ptr<QVXCommunicationsManagerProtocol> QVXAgentControllerImpl::getCommunicationsManager()
    const {
  std::lock_guard lock(commMgrLock_);
  return communicationsManager_;
}

uint64_t QVXAgentControllerImpl::getVisitorId() const {
  return QVXCore::getSessionConfigStore()->getSessionConfig()->visitorId();
}

uint32_t QVXAgentControllerImpl::getSessionId() const {
  return static_cast<uint32_t>(
      QVXCore::getSessionConfigStore()->getSessionConfig()->sessionId());
}

// Replaces the earlier block; an empty one turns the call off. It has to be set before the launch
// notification arrives, since mainApplicationDidFinishLaunching reads it at that moment.
void QVXAgentControllerImpl::setMainApplicationDidFinishLaunchingBlock(LaunchBlock block) {
  std::lock_guard lock(fieldsLock_);
  mainApplicationDidFinishLaunchingBlock_ = std::move(block);
}

// Null while no shutdown is under way. It is set by beginShutdown and taken out again by
// assessShutdownStatus once both threads have ended.
std::shared_ptr<QVXShutdownState> QVXAgentControllerImpl::shutdownState() const {
  std::lock_guard lock(fieldsLock_);
  return shutdownState_;
}

// ---- directive queues --------------------------------------------------------------------------

void QVXAgentControllerImpl::enqueueNotificationNormal(
    std::shared_ptr<QVXInternalDirective> directive) {
  std::lock_guard lock(rumNotificationQueueLock_);
  // No queue means that initWithApplication has not run yet. The directive is logged and dropped,
  // and the caller is not told.
  if (!normalQueue_) {
    QVXLog(All, notifications, "enqueueNotificationNormal is throwing away directive:%@",
           directiveName(directive));
    return;
  }
  normalQueue_->push_back(std::move(directive));
}

void QVXAgentControllerImpl::enqueueNotificationPriority(
    std::shared_ptr<QVXInternalDirective> directive) {
  std::lock_guard lock(rumNotificationQueueLock_);
  if (!priorityQueue_) {
    QVXLog(All, notifications, "enqueueNotificationPriority is throwing away directive:%@",
           directiveName(directive));
    return;
  }
  priorityQueue_->push_back(std::move(directive));
}

// Does not wait: null stands both for an empty queue and for one that does not exist yet. The
// oldest directive is moved out, so each one is handed to a single caller.
std::shared_ptr<QVXInternalDirective> QVXAgentControllerImpl::dequeueNotificationNormal() {
  std::lock_guard lock(rumNotificationQueueLock_);
  if (!normalQueue_ || normalQueue_->empty()) return nullptr;
  auto first = std::move(normalQueue_->front());
  normalQueue_->pop_front();
  return first;
}

std::shared_ptr<QVXInternalDirective> QVXAgentControllerImpl::dequeueNotificationPriority() {
  std::lock_guard lock(rumNotificationQueueLock_);
  if (!priorityQueue_ || priorityQueue_->empty()) return nullptr;
  auto first = std::move(priorityQueue_->front());
  priorityQueue_->pop_front();
  return first;
}

// Empties the queues but keeps them open, so later directives are still accepted. The dropped
// directives will not be carried out, so the session's mark for a request in progress is cleared
// with them.
void QVXAgentControllerImpl::purgeNotifications() {
  std::lock_guard lock(rumNotificationQueueLock_);
  if (priorityQueue_) priorityQueue_->clear();
  if (normalQueue_) normalQueue_->clear();
  if (auto session = currentSession()) session->setGetInProgress(false);
}

// Both sizes are read under one lock, so a directive cannot slip in between the two counts.
// setUserPrivacyOptions polls this to see whether the old work has drained.
std::size_t QVXAgentControllerImpl::queuedDirectiveCount() const {
  std::lock_guard lock(rumNotificationQueueLock_);
  return (priorityQueue_ ? priorityQueue_->size() : 0) + (normalQueue_ ? normalQueue_->size() : 0);
}

// ---- capture -----------------------------------------------------------------------------------

bool QVXAgentControllerImpl::setCapturing(bool capture, bool startNewSession, bool flushEvents) {
  auto globals = QVXGlobals::sharedInstance();
  QVXLog(All, configuration, "setCapturing:%@", std::string(capture ? "YES" : "NO"));
  // The shared status changes first, so the threads and timers touched below already find the new
  // state.
  globals->setCapturingStatus(capture);
  auto sendInterval = QVXSendIntervalManager::sharedInstance();
  if (capture) {
    if (sendInterval) sendInterval->start();
    if (auto manager = getCommunicationsManager()) {
      const int64_t status = manager->status();
      // In states 3 and 4 the thread is left alone; flushBackgroundTaskAndCloseDb takes the same
      // two states as the ones in which a flush is possible.
      if (status != 3 && status != 4) manager->startCommThread();
    }
    if (auto db = globals->dbManager(); db && db->status() != 1) db->startDBMgrThread();
    // The refresh timer sits on the main run loop, so it is stopped from the main thread. It is
    // not needed while capture is on.
    platform::Thread::performOnMainThread([this] { invalidateSettingsRefreshTimer(); }, true);
    if (startNewSession) {
      // A new session also clears the network mark. Otherwise mainApplicationDidBecomeActive would
      // ask for yet another session the next time the application comes to the front.
      createNewSession(nullptr);
      globals->setCaptureOffDueToNetworkIssues(false);
    }
    // Comes last, so that the threads are started and a requested new session exists before the
    // flush.
    if (flushEvents) flushDataForced();
  } else {
    if (sendInterval) sendInterval->stop();
    // With capture off, this timer keeps asking the server for the state, which is how capture can
    // be switched on again.
    platform::Thread::performOnMainThread([this] { updateSettingsRefreshTimer(); }, true);
    // Goes to the end of the normal queue, so normal directives queued earlier are taken out
    // before the stop.
    enqueueNotificationNormal(stopCommThreadDirective());
  }
  auto store = QVXCore::getSessionConfigStore();
  // The store is written only when the value changes, so repeated calls with the same state cost
  // no write.
  if (auto config = store->getSessionConfig(); config && config->isCapturing() != capture) {
    config->setIsCapturing(capture);
    store->persist();
  }
  return globals->capturingStatus();
}

// The server's remaining retry time wins over the configured interval when it is at least 1
// second: with 120 left the timer fires every 120 seconds, with 0 it uses refreshStatusInterval().
void QVXAgentControllerImpl::updateSettingsRefreshTimer() {
  auto session = currentSession();
  const int32_t retryAfter = session ? session->retryAfterRemain() : 0;
  const int64_t period = retryAfter >= 1
                             ? retryAfter
                             : QVXCore::getPropertyManager()->refreshStatusInterval();
  {
    std::lock_guard lock(fieldsLock_);
    // A running timer is kept with its old period, even if the period just worked out differs. To
    // apply a new one, the timer must be invalidated first.
    if (settingsRefreshTimer_ && settingsRefreshTimer_->isValid()) return;
    // The controller owns the timer and the timer owns its block, so a strong pointer here would
    // form a cycle that keeps both alive.
    std::weak_ptr<QVXAgentControllerImpl> weak = weak_from_this();
    settingsRefreshTimer_ = platform::Timer::make(static_cast<double>(period), true,
                                                  [weak](platform::Timer&) {
                                                    if (auto self = weak.lock()) {
                                                      self->refreshSampleRate();
                                                    }
                                                  });
    platform::RunLoop::main().addTimer(settingsRefreshTimer_, platform::kRunLoopDefaultMode);
  }
  QVXLog(All, agentSession, "started _settingsRefreshTimer, executing every %ld seconds",
         static_cast<long>(period));
}

void QVXAgentControllerImpl::invalidateSettingsRefreshTimer() {
  std::shared_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(fieldsLock_);
    if (!settingsRefreshTimer_ || !settingsRefreshTimer_->isValid()) return;
    // Emptying the field under the lock makes sure that one caller alone invalidates this timer; a
    // second call finds nothing and returns. The invalidation itself then runs without the lock.
    timer = std::move(settingsRefreshTimer_);
  }
  timer->invalidate();
  QVXLog(All, agentSession, "stopped _settingsRefreshTimer");
}

bool QVXAgentControllerImpl::hasSettingsRefreshTimer() const {
  std::lock_guard lock(fieldsLock_);
  return settingsRefreshTimer_ && settingsRefreshTimer_->isValid();
}

void QVXAgentControllerImpl::refreshSampleRate() {
  auto manager = getCommunicationsManager();
  if (!manager) {
    QVXLog(Warning, agentSession, "capture status refresh failed: communication manager is nil");
    return;
  }
  manager->refreshSampleRate();
}

// True says that the flush was handed to the manager, not that data has been sent. False means
// that there is no manager.
bool QVXAgentControllerImpl::flushDataForced() {
  auto manager = getCommunicationsManager();
  if (!manager) return false;
  manager->flushDataForced();
  return true;
}

void QVXAgentControllerImpl::abortCommManager() {
  if (auto manager = getCommunicationsManager()) manager->communicationsAborted();
}

// ---- background and lifecycle ------------------------------------------------------------------

bool QVXAgentControllerImpl::flushBackgroundTaskAndCloseDb(bool closeDb) {
  auto manager = getCommunicationsManager();
  if (manager && (manager->getIsCommunicationsInProgress() || manager->isFlushRequestInProcess())) {
    QVXLog(All, agentSession, "Flushing is already in progress, no need to create a bg task");
    return true;
  }
  // These events belong to the other communication manager, so they are flushed even when the
  // classic one is suspended or absent.
  if (auto events = QVXCore::getCommunicationManager(); events->canScheduleEvents()) {
    events->flush();
  }
  if (communicationsManagerSuspended_.load() || !manager) return true;
  if (const int64_t status = manager->status(); status != 3 && status != 4) return true;

  auto app = platform::UIApplication::sharedApplication();
  // The task's identifier, shared by the expiration handler and the waiting block.
  auto task = std::make_shared<std::atomic<unsigned long>>(
      platform::UIApplication::UIBackgroundTaskInvalid);
  // The identifier is known only once this call returns, but the handler has to be built before
  // it. Both therefore share one atomic, and setting it to the invalid value also ends the waiting
  // loop below.
  task->store(app->beginBackgroundTaskWithExpirationHandler([app, task] {
    QVXLog(All, agentSession, "communication finished - ending background task");
    app->endBackgroundTask(task->load());
    task->store(platform::UIApplication::UIBackgroundTaskInvalid);
  }));
  QVXLog(All, agentSession, "App resigning, flushing 'ReadyToSendQueue'");
  // Started after the background task has begun, so the time granted by the system covers the
  // transfer.
  manager->flushReadyToSendQueue();

  std::weak_ptr<QVXAgentControllerImpl> weak = weak_from_this();
  // The wait may last long, so it runs on a global queue and not on the thread that delivers the
  // notification. The manager is held strongly because the loop polls it; the controller is held
  // weakly and checked after the wait.
  platform::DispatchQueue::global(platform::DispatchQoS::default_)->async([weak, manager, task,
                                                                          closeDb] {
    QVXLog(All, agentSession,
           "waiting for communication to finish - preventing transition of App state from "
           "background to supended");
    // The wait ends with the communication, or when the system has ended the background task
    // (its expiry): nothing is left to hold the app awake for.
    while ((manager->getIsCommunicationsInProgress() || manager->isFlushRequestInProcess()) &&
           task->load() != platform::UIApplication::UIBackgroundTaskInvalid) {
      // Polled once a second, so communication that ends after 2.3 seconds is noticed at about 3.
      platform::Thread::sleepForTimeInterval(1.0);
    }
    QVXLog(All, agentSession,
           "communication finished - allowing transition of App state from background to "
           "supended");
    auto self = weak.lock();
    if (!self) return;
    auto globals = QVXGlobals::sharedInstance();
    if (auto db = globals->dbManager()) {
      // An application that became active again during the wait keeps its database open.
      if (!self->isActive() && closeDb) {
        db->enqueueCategory(QVXDBCategoryCloseDatabase, currentSession());
      }
      // Queued behind the close request, so the background task is not given up before the close
      // has been asked for. If the system has already ended the task, the identifier passed here
      // is the invalid one.
      db->enqueueCategory(QVXDBCategoryEndBackgroundTask, task->load());
    }
    auto properties = QVXCore::getPropertyManager();
    // An application that declares background modes may go on working, so capture is switched on
    // again, which also starts the threads if needed, unless the configuration disables sending in
    // the background.
    if (!properties->uiBackgroundModes().empty()) {
      if (!properties->shouldDisableBackgroundModeSend()) {
        QVXLog(All, agentSession,
               "App resigning has background capability, setCapturing:YES - comm should remain "
               "open providing app is performing legitimate background activites");
        self->setCapturing(true);
      } else {
        QVXLog(All, agentSession,
               "App resigning has background capability, however, background mode support for "
               "the %@ has been disabled by config property",
               std::string(kQVXAgentDisplayName));
      }
    }
  });
  return true;
}

void QVXAgentControllerImpl::mainApplicationWillResignActive(const platform::Notification&) {
  // Cleared before the flush, because the waiting block reads it to decide whether the database
  // may be closed.
  active_.store(false);
  QVXLog(Info, agentSession, "App will resign active");
  if (auto sendInterval = QVXSendIntervalManager::sharedInstance()) sendInterval->stop();
  flushBackgroundTaskAndCloseDb(true);
}

void QVXAgentControllerImpl::mainApplicationWillTerminate(const platform::Notification&) {
  active_.store(false);
  QVXLog(Info, agentSession, "App will terminate");
  // Resigning has normally stopped the interval and flushed already. A running interval means that
  // this did not happen, so the flush is done here; the shutdown follows in both cases.
  if (auto sendInterval = QVXSendIntervalManager::sharedInstance(); sendInterval &&
                                                                     sendInterval->running()) {
    sendInterval->stop();
    flushBackgroundTaskAndCloseDb(true);
  }
  beginShutdown();
}

void QVXAgentControllerImpl::mainApplicationDidBecomeActive(const platform::Notification&) {
  active_.store(true);
  QVXLog(Info, agentSession, "Application did become active");
  // Capture that went off because of the network is not simply switched on: the server is asked
  // first, with the wish for a new session but no flush.
  if (QVXGlobals::sharedInstance()->captureOffDueToNetworkIssues()) {
    if (auto manager = getCommunicationsManager()) {
      manager->refreshSampleRateWithStartNewSession(true, false);
    }
  }
  if (auto sendInterval = QVXSendIntervalManager::sharedInstance()) sendInterval->start();
}

void QVXAgentControllerImpl::mainApplicationDidFinishLaunching(
    const platform::Notification& notification) {
  createAppLoadingEventForNoDataCollectingSessions();
  LaunchBlock block;
  {
    // The block is copied under the lock and called outside it, so it may itself call methods that
    // take fieldsLock_.
    std::lock_guard lock(fieldsLock_);
    block = mainApplicationDidFinishLaunchingBlock_;
  }
  if (block) block(notification);
}

// ---- shutdown ----------------------------------------------------------------------------------

void QVXAgentControllerImpl::beginShutdown() {
  {
    // The state object doubles as the mark for a shutdown in progress. A second call, such as a
    // termination during a requested shutdown, finds it and returns.
    std::lock_guard lock(fieldsLock_);
    if (shutdownState_) {
      QVXLog(Info, agentSession, "shutdown in progress, nothing to do");
      return;
    }
    shutdownState_ = std::make_shared<QVXShutdownState>();
  }
  QVXLog(All, agentSession, "beginShutdown called");
  platform::Thread::performOnMainThread([this] { invalidateSettingsRefreshTimer(); }, true);
  if (auto manager = getCommunicationsManager()) {
    manager->beginShutdown();
  } else {
    completeShutdown();  // without a communication manager there is no thread to wait for
  }
  removeLifecycleObservers();
}

void QVXAgentControllerImpl::completeShutdown() {
  QVXLog(All, agentSession, "completeShutdown called");
  // After a suspension the stop directive has already been queued, so the communication side
  // counts as ended at once. The flag must be read before it is set below, or the stop would never
  // be queued here.
  if (!communicationsManagerSuspended_.load() && getCommunicationsManager()) {
    enqueueNotificationNormal(stopCommThreadDirective());
  } else {
    commManagerShutdownCompleted();
  }
  communicationsManagerSuspended_.store(true);
  // The database thread stops once the communication thread has ended
  // (commManagerShutdownCompleted): a beacon still on its way deletes what the server took.
  auto globals = QVXGlobals::sharedInstance();
  // These flags drop right away, while the threads may still be finishing. The real end is told by
  // the notification from assessShutdownStatus.
  globals->setCapturingStatus(false);
  globals->setShutdownInProgress(false);
  globals->setRunning(false);
}

void QVXAgentControllerImpl::commManagerShutdownCompleted() {
  QVXLog(All, agentSession, "commManagerShutdownCompleted called");
  auto state = shutdownState();
  // The communication thread also ends when capture is switched off or suspended. Without a
  // shutdown under way there is nothing to record.
  if (!state) return;
  state->setCommShutdownCompleted();
  // Every answer the thread took has put its deletions on the database queue by now; the stop
  // goes after them.
  if (!state->dbShutdownCompleted()) {
    // A running database thread, status 1, gets its stop through the queue and reports back later.
    // If none runs, no report would come, so its end is recorded here directly.
    if (auto db = QVXGlobals::sharedInstance()->dbManager(); db && db->status() == 1) {
      db->enqueueCategory(QVXDBCategoryStopThread, currentSession());
    } else {
      dbManagerShutdownCompleted();
    }
  }
  // If the branch above has already completed the shutdown, the state is gone by now and this call
  // does nothing.
  assessShutdownStatus();
}

void QVXAgentControllerImpl::dbManagerShutdownCompleted() {
  QVXLog(All, agentSession, "dbManagerShutdownCompleted called");
  if (auto state = shutdownState()) {
    state->setDbShutdownCompleted();
    auto globals = QVXGlobals::sharedInstance();
    // Done once the thread has ended, so it cannot lose its database layer or manager in the
    // middle of its work.
    globals->resetSQLLayer();
    globals->setDbManager(nullptr);
    assessShutdownStatus();
  }
}

void QVXAgentControllerImpl::assessShutdownStatus() {
  std::shared_ptr<QVXShutdownState> state;
  {
    std::lock_guard lock(fieldsLock_);
    // The order of the tests matters: isDead() raises the count that is checked next. With both
    // threads reporting, the first complete answer gives 1 and goes on, and a later one gives 2
    // and returns.
    if (!shutdownState_ || !shutdownState_->isDead() || shutdownState_->deadCount() != 1) return;
    // Moving the state out ends this shutdown, so that a later beginShutdown can start a new one.
    state = std::move(shutdownState_);
  }
  std::weak_ptr<QVXAgentControllerImpl> weak = weak_from_this();
  // Posted from the main queue, so observers run there and not on the thread that ended last. The
  // sender is null if the controller is gone by then.
  platform::DispatchQueue::main()->async([weak] {
    QVXLog(All, agentSession, "posting shutdown complete notification");
    platform::NotificationCenter::defaultCenter().postNotificationName(
        kQVXAgentShutdownCompletedNotification, weak.lock());
  });
}

void QVXAgentControllerImpl::suspendCommunicationsForSession() {
  QVXLog(All, agentSession, "Suspending communications for remainder of session");
  // Stays set until initWithApplication runs again. Until then background flushes skip the classic
  // manager and a shutdown does not wait for its thread.
  communicationsManagerSuspended_.store(true);
  if (auto db = QVXGlobals::sharedInstance()->dbManager()) db->stopDBMgrThread();
  // Uses the priority queue, so the stop does not line up behind normal directives.
  // setCapturing(false) then records the new state and starts the refresh timer.
  enqueueNotificationPriority(stopCommThreadDirective());
  setCapturing(false);
}

// ---- privacy -----------------------------------------------------------------------------------

void QVXAgentControllerImpl::applyPrivacyOptions(const QVXUserPrivacyOptions& options) {
  // Three states: opted in, opted out, or no value, which is logged as "nil" and passed on
  // unchanged.
  const auto screenRecord = options.screenRecordOptedIn();
  QVXLog(Info, configuration,
         "Changing user privacy options ... crashReportingOptedIn:%d, crashReplayOptedIn:%d, "
         "screenRecordOptedIn:%@, dataCollectionLevel:%d",
         options.crashReportingOptedIn() ? 1 : 0, options.crashReplayOptedIn() ? 1 : 0,
         std::string(screenRecord ? (*screenRecord ? "1" : "0") : "nil"),
         options.dataCollectionLevel());
  auto privacy = QVXPrivacyManager::sharedInstance();
  privacy->setCrashReportingOptedIn(options.crashReportingOptedIn());
  privacy->setCrashedSessionReplayOptedIn(options.crashReplayOptedIn());
  privacy->setScreenRecordOptedIn(screenRecord);
  privacy->setDataCollectionLevel(options.dataCollectionLevel());
  // Both the configuration and the user must agree: enabled in the configuration but not opted in
  // still gives off.
  Quorvane::enableCrashReportingWithReport(
      QVXCore::getPropertyManager()->isCrashReportingEnabled() &&
      options.crashReportingOptedIn());
}

void QVXAgentControllerImpl::setUserPrivacyOptions(
    const std::shared_ptr<QVXUserPrivacyOptions>& options, std::function<void(bool)> completion) {
  if (!completion) completion = [](bool) {};
  // Test-and-set: two changes never run at once.
  if (!options || !QVXCore::getPropertyManager()->isUserOptIn() ||
      dataCollectionLevelChanging_.exchange(true)) {
    // The changing flag is tested last in the condition, so a refusal for null options or a
    // missing opt-in does not set it and block later calls. The refusal reaches the completion
    // through the main queue, not within this call.
    platform::DispatchQueue::main()->async([completion] { completion(false); });
    QVXLog(Warning, device, "could not set user privacy options: already changing or not opted in");
    return;
  }
  std::weak_ptr<QVXAgentControllerImpl> weak = weak_from_this();
  // The flag is released after the completion has run, so another change requested from inside the
  // completion is still refused.
  const auto finish = [weak, completion] {
    platform::DispatchQueue::main()->async([weak, completion] {
      completion(true);
      if (auto self = weak.lock()) self->dataCollectionLevelChanging_.store(false);
    });
  };
  // With capture off there is no running collection to drain, so the options take effect on the
  // caller's thread at once; only the completion comes later.
  if (!QVXGlobals::sharedInstance()->capturingStatus()) {
    applyPrivacyOptions(*options);
    createNewSession(nullptr);
    createAppLoadingEventForNoDataCollectingSessions();
    finish();
    return;
  }
  platform::DispatchQueue::global(platform::DispatchQoS::default_)->async([weak, options, finish] {
    auto self = weak.lock();
    if (!self) return;
    // Open actions are closed first, so that they end under the old options and their data can
    // drain in the loop below.
    if (auto sendInterval = QVXSendIntervalManager::sharedInstance()) {
      sendInterval->leaveAllOpenActions();
    }
    platform::Thread::sleepForTimeInterval(1.5);
    // Waits until the directive queues, the database queue and the open actions are all empty, but
    // for a limited time: 200 passes of 0.05 seconds make 10 seconds, about 11.5 with the pause
    // above.
    for (int pass = 0; pass < 200; ++pass) {
      std::size_t pending = self->queuedDirectiveCount();
      if (auto db = QVXGlobals::sharedInstance()->dbManager()) pending += db->actualQueueLength();
      auto sendInterval = QVXSendIntervalManager::sharedInstance();
      if (pending == 0 && !(sendInterval && sendInterval->hasActions())) break;
      platform::Thread::sleepForTimeInterval(0.05);
    }
    // Whatever the time limit left in the queues is dropped, so that directives from before the
    // change are not taken out under the new options.
    self->purgeNotifications();
    // The options must be in place before the new session is made, so that the session starts
    // under the new collection level.
    self->applyPrivacyOptions(*options);
    self->createNewSession(nullptr);
    self->createAppLoadingEventForNoDataCollectingSessions();
    finish();
  });
}

}  // namespace qvx

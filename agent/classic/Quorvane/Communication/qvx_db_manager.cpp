/*
 * Runs the queue side of the classic store: callers on other threads append jobs, and one worker
 * thread takes them from the front in order and passes them to the handler. A job leaves the queue
 * only after it has been handled, so an empty queue means that the work is done, not merely begun.
 * The queue and the semaphore that wakes the worker share one lock, while collaborators and
 * blocked waiters have locks of their own. Starting the thread also starts the file size monitor,
 * and stopping only raises a flag that the worker reads between passes. Blocked waiters are
 * released by the worker, by a polling timer or by their time-out.
 */
#include "agent/classic/Quorvane/Communication/qvx_db_manager.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Communication/qvx_crash_events_state_machine.h"
#include "agent/classic/Quorvane/Communication/qvx_database_file_size_monitor.h"
#include "agent/classic/Quorvane/Communication/qvx_db_queue_objects.h"
#include "agent/classic/Quorvane/Communication/qvx_internal_directive.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_version.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Events/second_gen_event_throttling.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_source_timer.h"
#include "platform/foundation/threads/thread.h"
#include "platform/uikit/ui_application.h"

namespace qvx {

namespace {

std::mutex& liveManagersLock() {
  static std::mutex lock;
  return lock;
}
// The vector is allocated once and never destroyed, so a manager created or released late in
// process exit can't meet a dead list. Hold liveManagersLock() while using it.
std::vector<std::weak_ptr<QVXDBManager>>& liveManagers() {
  static auto* managers = new std::vector<std::weak_ptr<QVXDBManager>>();
  return *managers;
}

}  // namespace

// One blocked waitUntilQueueEmpty or waitUntilDBMgrThreadStopped.
struct QVXDBManager::PendingWait {
  // Evaluated without holding this struct's lock, which guards only finished and timer; the
  // condition is therefore free to take the manager's own locks.
  std::function<bool(const QVXDBManager&)> done;
  platform::DispatchSemaphore semaphore;
  std::mutex lock;
  bool finished = false;
  std::shared_ptr<platform::DispatchSourceTimer> timer;

  // Checks the condition (a manager gone counts as done); ends the wait when it holds.
  void poll(const QVXDBManager* manager) {
    if (manager != nullptr && !done(*manager)) return;
    finish();
  }
  // The waiting thread, the timer and the worker may all get here. The first call sets finished
  // and signals once; later calls return early. The timer is swapped out under the lock but
  // cancelled after it is released.
  void finish() {
    std::shared_ptr<platform::DispatchSourceTimer> stopped;
    {
      std::lock_guard guard(lock);
      if (finished) return;
      finished = true;
      stopped.swap(timer);
    }
    if (stopped) stopped->cancel();
    semaphore.signal();
  }
};

// ---- creation ----

QVXDBManager::QVXDBManager() = default;

// The shared pointer must own the manager before the start, because startDBMgrThread calls
// shared_from_this, and registerInstance likewise needs weak_from_this to be usable. The
// constructor is private, which rules out make_shared.
std::shared_ptr<QVXDBManager> QVXDBManager::initAndStart(bool start) {
  std::shared_ptr<QVXDBManager> manager(new QVXDBManager());
  if (start) manager->startDBMgrThread();
  manager->registerInstance();
  return manager;
}

QVXDBManager::~QVXDBManager() = default;

// Drops expired entries first, so a manager that was released earlier doesn't count as a second
// one. The check comes before the manager adds itself, and the report goes out after the lock is
// released.
void QVXDBManager::registerInstance() {
  bool another = false;
  {
    std::lock_guard guard(liveManagersLock());
    auto& managers = liveManagers();
    managers.erase(std::remove_if(managers.begin(), managers.end(),
                                  [](const auto& weak) { return weak.expired(); }),
                   managers.end());
    another = !managers.empty();
    managers.push_back(weak_from_this());
  }
  if (!another) return;
  const char* text = "there are more then one DBManager instances alive";
  QVXLog(Warning, dbManager, "%s", text);
  if (auto monitoring = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
    monitoring->monitoringEventWithName("SelfMonitoringMultipleDbMgr", std::string(text));
  }
}

// ---- collaborators ----

std::shared_ptr<QVXSqliteAbstractionLayer> QVXDBManager::sqlAbstractionLayer() const {
  {
    std::lock_guard guard(collaboratorsLock_);
    if (sqlAbstractionLayer_) return sqlAbstractionLayer_;
  }
  return QVXGlobals::sharedInstance()->sqlAbstractionLayer();
}

void QVXDBManager::setSqlAbstractionLayer(std::shared_ptr<QVXSqliteAbstractionLayer> layer) {
  std::lock_guard guard(collaboratorsLock_);
  sqlAbstractionLayer_ = std::move(layer);
}

// The controller is held weakly: once it is gone, or was never set, the lookup falls back to the
// shared one.
std::shared_ptr<QVXAgentController> QVXDBManager::agentController() const {
  {
    std::lock_guard guard(collaboratorsLock_);
    if (auto controller = agentController_.lock()) return controller;
  }
  return QVXGlobals::sharedInstance()->agentController();
}

void QVXDBManager::setAgentController(std::weak_ptr<QVXAgentController> controller) {
  std::lock_guard guard(collaboratorsLock_);
  agentController_ = std::move(controller);
}

void QVXDBManager::setEventThrottler(std::shared_ptr<SecondGenEventThrottling> throttler) {
  std::lock_guard guard(collaboratorsLock_);
  throttler_ = std::move(throttler);
}

std::shared_ptr<QVXDatabaseFileSizeMonitor> QVXDBManager::fileSizeMonitor() const {
  std::lock_guard guard(collaboratorsLock_);
  return fileSizeMonitor_;
}

int32_t QVXDBManager::maxCachedCrashesCount() const {
  const auto& params = QVXGlobals::sharedInstance()->sessionParamsManager();
  const auto response = params ? params->configurationResponse() : nullptr;
  return QVXClampToInt32(QVXZazozaVozivConfigOf(response.get()).maxCachedCrashesCount);
}

// ---- enqueueing ----

bool QVXDBManager::enqueueCategory(int32_t category, std::any object) {
  QVXLog(All, dbManager, "Adding object to database manager queue ==> category:%d, object:{%@}",
         category, db_queue::describeObject(object));
  if (!object.has_value()) return false;
  std::lock_guard guard(lock_);
  // Status is 0 when stopped, 2 when starting and 1 when running. The length limit applies only
  // while the thread isn't running, so jobs that the worker queues for itself during a pass are
  // not refused for length.
  if (status_.load() != 1 &&
      messageQueue_.size() > ClassicRoadLimits::maxJobsQueuedWhileStoppedCount)
    return false;
  messageQueue_.push_back({category, std::move(object), true});
  // Signalled under lock_, since run() replaces the semaphore under the same lock; the signal thus
  // reaches the one the worker waits on or is about to wait on.
  waitSemaphore_.signal();
  return true;
}

// Refuses a null measurement, one that duplicates a measurement still in the queue, and one that
// the throttler turns down. The throttler is copied out first so that it is called with neither
// lock held.
bool QVXDBManager::enqueueInsertMeasurement(std::shared_ptr<QVXMeasurement> measurement) {
  if (!measurement) return false;
  {
    std::lock_guard guard(lock_);
    for (const auto& element : messageQueue_) {
      const auto* queued = db_queue::objectAs<db_queue::MeasurementPtr>(element.object);
      if (queued && *queued && (*queued)->isDuplicateOfMeasurement(*measurement)) return false;
    }
  }
  std::shared_ptr<SecondGenEventThrottling> throttler;
  {
    std::lock_guard guard(collaboratorsLock_);
    throttler = throttler_;
  }
  if (throttler && !throttler->canScheduleEventOfType(measurement->eventType())) {
    QVXLog(All, dbManager, "Discarding measurement due to throttling.");
    return false;
  }
  return enqueueCategory(QVXDBCategoryInsertMeasurement, std::move(measurement));
}

bool QVXDBManager::enqueueDeleteMeasurements(QVXMeasurementList list) {
  return enqueueCategory(QVXDBCategoryDeleteMeasurements, std::move(list));
}

bool QVXDBManager::enqueueSession(std::shared_ptr<QVXSessionInfo> session,
                                  const std::string& formattedCrash) {
  return enqueueCategory(QVXDBCategoryInsertCrashReport,
                         QVXDBQueueCrashInfo::createSession(std::move(session), formattedCrash));
}

std::size_t QVXDBManager::actualQueueLength() const {
  std::lock_guard guard(lock_);
  return messageQueue_.size();
}

bool QVXDBManager::hasMoreDBModificationsQueued() const {
  std::lock_guard guard(lock_);
  // The first element is skipped because it is the job being handled when the worker asks. The
  // offset of 0 for an empty queue keeps the start iterator from passing the end.
  return std::any_of(messageQueue_.begin() + (messageQueue_.empty() ? 0 : 1), messageQueue_.end(),
                     [](const QVXDBQueueElement& element) {
                       return element.category == QVXDBCategoryInsertMeasurement ||
                              element.category == QVXDBCategoryDeleteMeasurements;
                     });
}

// ---- the thread ----

bool QVXDBManager::startDBMgrThread() {
  // Cleared before the status checks, so a start request also withdraws a stop that a running
  // worker hasn't noticed yet, even though the call then answers false.
  exitThread_.store(false);
  const int32_t current = status_.load();
  if (current == 1) {
    QVXLog(All, dbManager, "DB Mgr thread already running - ignoring request to startDBThread");
    return false;
  }
  if (current == 2) {
    QVXLog(Warning, dbManager,
           "DB Mgr thread is starting - ignoring (duplicate) request to startDBThread");
    return false;
  }
  status_.store(2);
  QVXLog(All, dbManager, "Starting DBManager");
  // The thread's closure owns the manager, so the manager can't be destroyed while run() is
  // executing.
  auto self = shared_from_this();
  auto thread = platform::Thread::make([self] { self->run(); });
  thread->setName(platform::format("QVX_DB_THREAD_%@", std::string(kQVXAgentVersionString)));
  thread->start();
  std::shared_ptr<QVXDatabaseFileSizeMonitor> monitor;
  // The layer is fetched before the lock is taken because sqlAbstractionLayer() locks the same
  // non-recursive mutex. The monitor is created once and reused on later starts; without a layer
  // there is none.
  if (auto layer = sqlAbstractionLayer()) {
    std::lock_guard guard(collaboratorsLock_);
    if (!fileSizeMonitor_) {
      fileSizeMonitor_ = QVXDatabaseFileSizeMonitor::initWithSqliteAbstractionLayer(layer);
    }
  }
  if (auto monitorNow = fileSizeMonitor()) monitorNow->startMonitoring();
  return true;
}

// Only requests the stop and returns at once. The worker finishes its current pass before it
// leaves; use waitUntilDBMgrThreadStopped to wait for that.
void QVXDBManager::stopDBMgrThread() {
  exitThread_.store(true);
  if (auto monitor = fileSizeMonitor()) monitor->stopMonitoring();
  std::lock_guard guard(lock_);
  waitSemaphore_.signal();  // ends an idle wait now rather than after it
}

void QVXDBManager::run() {
  QVXLog(All, dbManager, "DB Manager thread started");
  status_.store(1);
  while (true) {
    processDBQueue();
    if (exitThread_.load()) break;
    platform::DispatchSemaphore idle;
    {
      // Closes the gap between the last pass and the wait. A job added before this lock shows up
      // as a non-empty queue, and one added after it signals the new semaphore. Replacing the
      // semaphore also discards signals left from jobs already handled, which would otherwise end
      // idle waits at once.
      std::lock_guard guard(lock_);
      if (!messageQueue_.empty() || exitThread_.load()) continue;
      waitSemaphore_ = platform::DispatchSemaphore();
      idle = waitSemaphore_;
    }
    idle.wait(platform::DispatchTime::now() + ClassicRoadLimits::storeIdleWaitSeconds);
  }
  QVXLog(All, dbManager, "DB Manager thread terminating...");
  // Set before the waiters are notified, since waitUntilDBMgrThreadStopped tests for 0.
  status_.store(0);
  if (auto layer = sqlAbstractionLayer()) layer->closeDb();
  auto globals = QVXGlobals::sharedInstance();
  if (auto controller = agentController()) controller->dbManagerShutdownCompleted();
  notifyWaiters();
  if (globals->running() && globals->shutdownInProgress()) {
    // Gives the shutdown two seconds to finish elsewhere, then reads both flags again and
    // completes it here only if it is still pending. Waiters were released earlier, so they don't
    // sit through this pause.
    platform::Thread::sleepForTimeInterval(2.0);
    if (globals->running() && globals->shutdownInProgress()) {
      QVXLog(All, dbManager, "shutdown not complete so complete it here");
      if (auto controller = agentController()) controller->completeShutdown();
    }
  }
}

// Answers a copy and leaves the element in place, so that the job being handled still counts in
// actualQueueLength().
std::optional<QVXDBQueueElement> QVXDBManager::first() const {
  std::lock_guard guard(lock_);
  if (messageQueue_.empty()) return std::nullopt;
  return messageQueue_.front();
}

void QVXDBManager::removeFirst() {
  bool empty = false;
  {
    std::lock_guard guard(lock_);
    if (!messageQueue_.empty()) messageQueue_.pop_front();
    empty = messageQueue_.empty();
  }
  // Called after lock_ is released, because the waiters' conditions take that lock themselves.
  if (empty) notifyWaiters();
}

// The number of steps is fixed at the start, so jobs that handlers add wait for the next pass. The
// handler may advance step when it merges inserts: with insert, insert, delete queued, steps is 3,
// the first call takes both inserts and moves step to 1, and the delete runs as step 2.
void QVXDBManager::processDBQueue() {
  std::size_t steps = 0;
  {
    std::lock_guard guard(lock_);
    steps = messageQueue_.size();
  }
  for (std::size_t step = 0; step < steps; ++step) {
    const auto element = first();
    if (!element) break;
    if (handle(*element, step, steps)) removeFirst();
  }
}

// ---- waits ----

void QVXDBManager::waitFor(std::function<bool(const QVXDBManager&)> done, double timeout,
                           const char* timeoutLine) {
  if (done(*this)) return;  // holds already: no timer, so no poll of a wait that has ended
  // Taken before the set-up below, so that time counts towards the time-out.
  const auto deadline = platform::DispatchTime::now() + timeout;
  auto wait = std::make_shared<PendingWait>();
  wait->done = std::move(done);
  auto timer = platform::DispatchSourceTimer::make(platform::DispatchQueue::global());
  timer->schedule(platform::DispatchTime::now(), 0.1, 0.1);
  std::weak_ptr<QVXDBManager> weakSelf = weak_from_this();
  std::weak_ptr<PendingWait> weakWait = wait;
  // Both captures are weak. The wait owns the timer, so a strong capture of the wait would form a
  // cycle. A manager that has gone is passed as null, which ends the wait.
  timer->setEventHandler([weakSelf, weakWait] {
    QVXLog(Info, dbManager, "DB queue not empty -> waiting");
    const auto pending = weakWait.lock();
    if (!pending) return;
    const auto self = weakSelf.lock();
    pending->poll(self.get());
  });
  {
    std::lock_guard guard(wait->lock);
    wait->timer = timer;
  }
  {
    std::lock_guard guard(waitsLock_);
    waits_.push_back(wait);
  }
  timer->resume();
  // Checks again after registering, since the condition may have come true between the first check
  // and the entry in waits_, when notifyWaiters could not have seen this wait.
  wait->poll(this);
  if (wait->semaphore.wait(deadline) == platform::DispatchTimeoutResult::timedOut) {
    QVXLog(Severe, dbManager, "%s", timeoutLine);
  }
  wait->finish();  // stops the polling after a time-out too
  std::lock_guard guard(waitsLock_);
  waits_.erase(std::remove_if(waits_.begin(), waits_.end(),
                              [&](const auto& weak) {
                                const auto other = weak.lock();
                                return !other || other == wait;
                              }),
               waits_.end());
}

// Collects strong references under waitsLock_ and polls after releasing it, so a condition never
// runs while that lock is held.
void QVXDBManager::notifyWaiters() {
  std::vector<std::shared_ptr<PendingWait>> pending;
  {
    std::lock_guard guard(waitsLock_);
    for (const auto& weak : waits_) {
      if (auto wait = weak.lock()) pending.push_back(std::move(wait));
    }
  }
  for (const auto& wait : pending) wait->poll(this);
}

// Must not be called from a job: the running job stays in the queue until it returns, so the wait
// could end only by time-out. A time-out is logged but not reported to the caller.
void QVXDBManager::waitUntilQueueEmpty() {
  waitFor([](const QVXDBManager& manager) { return manager.actualQueueLength() == 0; },
          ClassicRoadLimits::storeQueueWaitSeconds, "DB queue wait timed out");
}

// Doesn't request the stop itself. A manager whose thread was never started has status 0 and
// passes at once, while one that is starting (2) counts as not stopped.
void QVXDBManager::waitUntilDBMgrThreadStopped() {
  waitFor([](const QVXDBManager& manager) { return manager.status() == 0; },
          ClassicRoadLimits::storeThreadWaitSeconds, "DBManager didn't finish properly");
}

}  // namespace qvx

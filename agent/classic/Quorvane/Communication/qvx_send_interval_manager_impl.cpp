/*
 * Runs the periodic sending of the classic transport and keeps the register of open actions. start
 * queues internal_startTimer, which computes the send times and has the main thread arm a one-shot
 * timer; when that fires, internal_sendData queues a GetMetrics directive and starts the next
 * round. The running_ flag is what ends this chain, so each round checks it again. Actions enter
 * and leave the register from outside, and when it is empty the waiting blocks and the callback
 * are run. The locks on the register are recursive because its methods call each other while
 * holding them.
 */
#include "agent/classic/Quorvane/Communication/qvx_send_interval_manager_impl.h"

#include <cmath>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Communication/qvx_internal_directive.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/threads/thread.h"
#include "platform/foundation/values/format.h"

namespace qvx {

using platform::Date;
using platform::Value;

namespace {

// Makes looking up and creating the shared manager one step; without it two threads could each
// find the slot empty and install a manager of their own.
std::mutex gSharedMutex;

Date agentNow() { return QVXCore::getTimeline()->agentTime(); }

const std::shared_ptr<platform::DispatchQueue>& highPriorityQueue() {
  return platform::DispatchQueue::global(platform::DispatchQoS::userInitiated);
}

std::shared_ptr<QVXSessionInfo> currentSession() {
  const auto& cache = QVXGlobals::sharedInstance()->sessionCache();
  return cache ? cache->sessionInfo() : nullptr;
}

std::string describeKeys(const std::map<std::string, std::shared_ptr<QVXAction>>& actions) {
  platform::ValueArray keys;
  for (const auto& [key, action] : actions) keys.emplace_back(key);
  return Value(std::move(keys)).description();
}

}  // namespace

// ---- the shared manager ----

std::shared_ptr<QVXSendIntervalManager> QVXSendIntervalManager::sharedInstance() {
  std::lock_guard lock(gSharedMutex);
  auto manager = ServiceSlot<QVXSendIntervalManager>::get();
  if (!manager) {
    manager = std::make_shared<QVXSendIntervalManagerImpl>();
    ServiceSlot<QVXSendIntervalManager>::set(manager);
  }
  return manager;
}

void QVXSendIntervalManager::resetDispatchTokens() {
  std::lock_guard lock(gSharedMutex);
  // Empties the slot, so the next sharedInstance call creates a fresh manager. Holders of the old
  // one keep it alive.
  ServiceSlot<QVXSendIntervalManager>::set(nullptr);
}

// ---- start, stop, interval ----

void QVXSendIntervalManagerImpl::start() {
  if (QVXGlobals::sharedInstance()->shutdownInProgress()) {
    QVXLog(All, communication, "Interval based sending not started because shutdown in progress");
    return;
  }
  {
    std::lock_guard lock(runningLock_);
    if (running_.load()) {
      QVXLog(All, communication, "Interval based sending not started because it is already running");
      return;
    }
    // An interval of 1.0 or less means that interval sending is off.
    if (sendInterval_.load() <= 1.0) {
      QVXLog(Info, communication, "Interval based sending not started - send interval is %.2f",
             sendInterval_.load());
      return;
    }
    // Set under the lock and before the timer exists, so a second start arriving meanwhile is
    // refused. If stop comes before the queued block has run, internal_updateTimer sees the
    // cleared flag and arms nothing.
    running_.store(true);
  }
  std::weak_ptr<QVXSendIntervalManagerImpl> weak = weak_from_this();
  highPriorityQueue()->async([weak] {
    if (auto self = weak.lock()) self->internal_startTimer();
  });
  QVXLog(Info, communication, "Interval based sending started");
}

void QVXSendIntervalManagerImpl::stop() {
  {
    std::lock_guard lock(runningLock_);
    if (!running_.load()) {
      QVXLog(All, communication, "Interval based sending not stopped because it was not running");
      return;
    }
    // Cleared before the timer is cancelled, so a timer that fires in between finds the flag down
    // and does not begin another round.
    running_.store(false);
  }
  // runningLock_ is already released here: the main thread may itself be waiting for it in start
  // or stop, and waiting for the main thread while holding it would hang both. Because this call
  // waits for the block to finish, capturing plain this is enough.
  platform::Thread::performOnMainThread([this] { internal_invalidateTimer(); }, true);
  {
    std::lock_guard lock(openActionsLock_);
    // Actions still open are forgotten; their later actionLeft calls are ignored while the manager
    // is stopped.
    openActions_.clear();
  }
  QVXLog(All, communication, "Interval based sending stopped");
}

void QVXSendIntervalManagerImpl::setSendInterval(double seconds) {
  double value = seconds;
  // Values above 1.0 are brought into the range between the two limits. Values of 1.0 or less pass
  // unchanged, because they switch sending off: 0.5 is stored as 0.5 and stops a running manager.
  if (value > ClassicRoadLimits::maxSendIntervalSeconds) {
    value = ClassicRoadLimits::maxSendIntervalSeconds;
  } else if (value > 1.0 && value < ClassicRoadLimits::minSendIntervalSeconds) {
    value = ClassicRoadLimits::minSendIntervalSeconds;
  }
  // Setting the same interval again must not restart the timer, as that would push the next send
  // back each time.
  if (value == sendInterval_.load()) return;
  sendInterval_.store(value);
  // With capturing off and a value above 1.0 the interval is only stored. A running timer picks it
  // up in its next round, when internal_updateSendTimes reads it.
  const bool isRunning = running_.load();
  const bool capture = QVXGlobals::sharedInstance()->capturingStatus();
  if (isRunning && value > 1.0 && capture) {
    QVXLog(Info, communication,
           "Restarting interval based sending because send interval was changed to %.2f", value);
    stop();
    start();
  } else if (!isRunning && value > 1.0 && capture) {
    start();
  } else if (isRunning && value <= 1.0) {
    stop();
  }
}

// Works whether or not interval sending runs. The recorded send times move on, but an armed timer
// keeps its fire date.
void QVXSendIntervalManagerImpl::flushData() {
  queueGetMetrics();
  internal_updateSendTimes(agentNow());
  QVXLog(Info, communication, "API triggered data transmission");
}

// ---- the timer ----

void QVXSendIntervalManagerImpl::internal_updateSendTimes(const Date& now) {
  const double interval = sendInterval_.load();
  // The same moment is computed on two clocks: next on the agent's timeline, alternative on the
  // system clock. internal_updateTimer compares them to notice that the clocks have moved apart.
  Date next = now.addingTimeInterval(interval);
  Date alternative = Date::now().addingTimeInterval(interval);
  std::vector<std::string> timedOut;
  {
    std::lock_guard lock(openActionsLock_);
    for (const auto& [key, action] : openActions_) {
      const auto measurement = action ? action->measurement() : nullptr;
      const auto started = measurement ? measurement->startTimestamp() : std::nullopt;
      // An action without a measurement or a start time has no deadline, so it neither times out
      // here nor affects the send time.
      if (!started) continue;
      const Date deadline =
          started->addingTimeInterval(ClassicRoadLimits::openActionTimeoutSeconds);
      if (deadline < now) {
        timedOut.push_back(key);
      } else if (next.timeIntervalSinceDate(deadline) > ClassicRoadLimits::sendMarginSeconds) {
        next = now.addingTimeInterval(interval - ClassicRoadLimits::sendMarginSeconds);
        alternative =
            Date::now().addingTimeInterval(interval - ClassicRoadLimits::sendMarginSeconds);
        QVXLog(All, communication,
               "adjusted next send time to prevent send timeout of unfinished action '%@'", Value(key));
      }
    }
    {
      // Taken inside openActionsLock_. The three times change together, so that
      // internal_updateTimer reads a set that belongs to one round.
      std::lock_guard times(timesMutex_);
      lastSendTime_ = now;
      nextSendTime_ = next;
      alternativeNextSendTime_ = alternative;
    }
    QVXLog(All, communication, "next send time: %@", Value(next));
    // Erased only now, because erasing inside the loop above would invalidate its iterator.
    for (const auto& key : timedOut) {
      openActions_.erase(key);
      QVXLog(Warning, communication, "removed timed out action '%@'", Value(key));
    }
    if (!timedOut.empty()) hasActions_.store(!openActions_.empty());
  }
}

void QVXSendIntervalManagerImpl::internal_startTimer() {
  internal_updateSendTimes(agentNow());
  std::weak_ptr<QVXSendIntervalManagerImpl> weak = weak_from_this();
  // The timer belongs to the main run loop, so arming is handed to the main thread. The call does
  // not wait, and the weak pointer lets the manager be destroyed meanwhile.
  platform::Thread::performOnMainThread(
      [weak] {
        if (auto self = weak.lock()) self->internal_updateTimer();
      },
      false);
}

void QVXSendIntervalManagerImpl::internal_updateTimer() {
  // stop may have run since this call was queued; arming now would bring the ended chain back.
  if (!running_.load()) return;
  std::lock_guard lock(timerLock_);
  std::optional<Date> last;
  std::optional<Date> next;
  std::optional<Date> alternative;
  {
    std::lock_guard times(timesMutex_);
    last = lastSendTime_;
    next = nextSendTime_;
    alternative = alternativeNextSendTime_;
  }
  if (!last || !next || !alternative) return;
  Date fireDate = *next;
  // With an interval of 120 s and both clocks at 1000, both times are 1120 and the drift is 0. If
  // the system clock reads 300 s ahead of the agent's, alternative is 1420 and the drift is 300.
  const double drift = std::fabs(alternative->timeIntervalSinceDate(*next));
  if (drift > ClassicRoadLimits::clockJumpSeconds) {
    const std::string message = platform::format(
        "The clock seems to be changed while the agent was running. This can lead to inaccurate "
        "data being collected. Assumed drift :%f",
        drift);
    QVXLog(Warning, communication, "%@", Value(message));
    if (const auto session = currentSession()) {
      const auto identity = QVXSessionIdentification::fromSessionIdentification(*session);
      // The log warning comes in every round with a drift, but the monitoring event is sent only
      // when the session differs from the one last reported.
      if (!driftReportedFor_ || !driftReportedFor_->isEqual(identity)) {
        driftReportedFor_ = identity;
        if (auto monitoring = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
          monitoring->monitoringEventWithName("SelfMonitoringTimeDrift", message);
        }
      }
    }
    // The timer fires by the system clock, so once the two clocks disagree the date taken from
    // that clock is the usable one.
    fireDate = *alternative;
  }
  // One timer chain: a timer still armed from an earlier start goes first.
  if (sendTimer_ && sendTimer_->isValid()) sendTimer_->invalidate();
  std::weak_ptr<QVXSendIntervalManagerImpl> weak = weak_from_this();
  // Does not repeat: internal_sendData arms the successor, so each round can use fresh times and a
  // changed interval. The weak pointer keeps the timer from holding the manager alive.
  sendTimer_ = platform::Timer::make(fireDate, next->timeIntervalSinceDate(*last), false,
                                     [weak](platform::Timer&) {
                                       if (auto self = weak.lock()) self->internal_sendData();
                                     });
  QVXLog(All, communication, "_sendTimer updated, will fire in %.2f seconds",
         fireDate.timeIntervalSinceDate(Date::now()));
  platform::RunLoop::main().addTimer(sendTimer_);
}

void QVXSendIntervalManagerImpl::internal_invalidateTimer() {
  std::lock_guard lock(timerLock_);
  // sendTimer_ is kept after cancelling, so isValid, not the pointer, tells whether a timer is
  // armed.
  if (sendTimer_ && sendTimer_->isValid()) {
    sendTimer_->invalidate();
    QVXLog(All, communication, "_sendTimer canceled");
  }
}

void QVXSendIntervalManagerImpl::internal_sendData() {
  QVXLog(All, communication, "%@", Value("internal_sendData"));
  if (!running_.load()) return;
  QVXLog(All, communication, "_sendTimer get metrics triggered");
  queueGetMetrics();
  // Queues the next round whether or not queueGetMetrics found a controller, so a missing
  // controller skips one send and does not end the chain.
  internal_startTimer();
}

void QVXSendIntervalManagerImpl::queueGetMetrics() {
  const auto controller = QVXGlobals::sharedInstance()->agentController();
  if (!controller) return;
  // May be null when there is no session cache; the directive is queued all the same.
  const auto session = currentSession();
  controller->enqueueNotificationNormal(
      QVXInternalDirective::initWithDirective(QVXDirectiveGetMetrics, session, session));
}

std::optional<Date> QVXSendIntervalManagerImpl::lastSendTime() const {
  std::lock_guard lock(timesMutex_);
  return lastSendTime_;
}

std::optional<Date> QVXSendIntervalManagerImpl::nextSendTime() const {
  std::lock_guard lock(timesMutex_);
  return nextSendTime_;
}

std::optional<Date> QVXSendIntervalManagerImpl::alternativeNextSendTime() const {
  std::lock_guard lock(timesMutex_);
  return alternativeNextSendTime_;
}

std::shared_ptr<platform::Timer> QVXSendIntervalManagerImpl::sendTimer() const {
  std::lock_guard lock(timerLock_);
  return sendTimer_;
}

// ---- open actions ----

std::string QVXSendIntervalManagerImpl::keyFor(const QVXAction& action) {
  // The key joins the measurement's name and its first lifecycle sequence number. Both must be the
  // same on entering and leaving, or actionLeft finds nothing to erase. Actions without a
  // measurement share the key made of "(null)" and 0, so they replace one another.
  const auto measurement = action.measurement();
  if (!measurement) return platform::format("%@:%lu", Value("(null)"), 0ul);
  return platform::format("%@:%lu", Value(measurement->name()),
                          static_cast<unsigned long>(measurement->lifecycleSequence0()));
}

std::size_t QVXSendIntervalManagerImpl::openActionCount() const {
  std::lock_guard lock(openActionsLock_);
  return openActions_.size();
}

void QVXSendIntervalManagerImpl::actionEntered(const std::shared_ptr<QVXAction>& action) {
  // Actions entered while the manager is stopped are not registered, not even after a later start.
  if (!running_.load() || !action) return;
  std::lock_guard lock(openActionsLock_);
  openActions_.insert_or_assign(keyFor(*action), action);
  hasActions_.store(true);
}

void QVXSendIntervalManagerImpl::actionLeft(const std::shared_ptr<QVXAction>& action) {
  if (!running_.load() || !action) return;
  std::lock_guard lock(openActionsLock_);
  openActions_.erase(keyFor(*action));
  // Both calls lock openActionsLock_ again on this thread, which works only because the mutex is
  // recursive. The second one also refreshes hasActions_.
  checkRunningActionsCount();
  triggerNoActionBlocks();
}

void QVXSendIntervalManagerImpl::checkRunningActionsCount() {
  std::lock_guard lock(openActionsLock_);
  if (openActions_.empty()) {
    {
      // Without a callback there is nothing to run; setting one checks again.
      std::lock_guard callbackLock(callbackLock_);
      if (!noOpenActionsCallback_) return;
    }
    std::weak_ptr<QVXSendIntervalManagerImpl> weak = weak_from_this();
    highPriorityQueue()->async([weak] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard callbackLock(self->callbackLock_);
      // Checked again because the callback may have been removed between queueing and running. It
      // is not cleared after the call, so it runs again the next time the register is found empty.
      if (!self->noOpenActionsCallback_) return;
      QVXLog(Info, communication, "Send interval manager, all clear to session switch");
      self->noOpenActionsCallback_();
    });
  } else {
    QVXLog(Info, communication, "checkRunningActionsCount still open:\n%@",
           Value(describeKeys(openActions_)));
  }
}

void QVXSendIntervalManagerImpl::setNoOpenActionsCallback(std::function<void()> callback) {
  const bool set = static_cast<bool>(callback);
  {
    std::lock_guard lock(callbackLock_);
    noOpenActionsCallback_ = std::move(callback);
  }
  // A new callback is checked at once: if no action is open now, there may be no later actionLeft
  // to trigger it.
  if (!set) return;
  std::weak_ptr<QVXSendIntervalManagerImpl> weak = weak_from_this();
  highPriorityQueue()->async([weak] {
    if (auto self = weak.lock()) self->checkRunningActionsCount();
  });
}

std::function<void()> QVXSendIntervalManagerImpl::getNoOpenActionsCallback() const {
  std::lock_guard lock(callbackLock_);
  return noOpenActionsCallback_;
}

// With no action open the block runs before this method returns. Otherwise it waits in the list
// until an actionLeft call empties the register.
void QVXSendIntervalManagerImpl::addNoOpenActionBlock(std::function<void()> block) {
  if (!block) return;
  std::lock_guard lock(openActionsLock_);
  noOpenActionsBlocks_.push_back(std::move(block));
  triggerNoActionBlocks();
}

void QVXSendIntervalManagerImpl::triggerNoActionBlocks() {
  std::lock_guard lock(openActionsLock_);
  if (openActions_.empty()) {
    // The list is taken over before the blocks run, so each block runs once. A moved-from vector
    // has an unspecified content, hence the clear.
    auto blocks = std::move(noOpenActionsBlocks_);
    noOpenActionsBlocks_.clear();
    for (auto& block : blocks) highPriorityQueue()->sync([&block] { block(); });
  } else {
    QVXLog(Info, communication, "checkRunningActionsCount still open:\n%@",
           Value(describeKeys(openActions_)));
  }
  hasActions_.store(!openActions_.empty());
}

void QVXSendIntervalManagerImpl::leaveAllOpenActions() {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(openActionsLock_);
    // Works on a copy of the keys: leaving an action can come back through actionLeft and erase
    // from the map, which would break a loop over the map itself.
    for (const auto& [key, action] : openActions_) keys.push_back(key);
  }
  for (const auto& key : keys) {
    std::shared_ptr<QVXAction> action;
    {
      std::lock_guard lock(openActionsLock_);
      auto it = openActions_.find(key);
      // Leaving an earlier action may have removed this one already.
      if (it == openActions_.end()) continue;
      action = it->second;
    }
    // Called without openActionsLock_ held. Actions with a parent are passed over; only root
    // actions are left directly.
    if (action && !action->getParentAction()) action->leaveActionIncludingAutoUserActions(true);
  }
  hasActions_.store(false);
}

}  // namespace qvx

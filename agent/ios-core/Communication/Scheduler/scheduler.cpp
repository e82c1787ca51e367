/*
 * Keeps one repeating timer on the main run loop and forwards its ticks to the synchronizer. The
 * public methods take the lock and call the Locked helpers, which expect it to be held. Firing at
 * once happens after the lock is released, on a timer copied out under it.
 */
#include "agent/ios-core/Communication/Scheduler/scheduler.h"

#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Communication/Scheduler/synchronizer.h"
#include "platform/foundation/threads/run_loop.h"

namespace qvx {

Scheduler::Scheduler(std::shared_ptr<SynchronizerProtocol> synchronizer, double timeInterval,
                     std::shared_ptr<LoggerProtocol> logger)
    : synchronizer_(std::move(synchronizer)),
      logger_(std::move(logger)),
      timeIntervalInSeconds_(timeInterval) {}

bool Scheduler::isRunning() const {
  std::lock_guard guard(lock_);
  // A timer invalidated elsewhere still counts as stopped, so the pointer alone is not enough.
  return schedulerTimer_ && schedulerTimer_->isValid();
}

double Scheduler::timeIntervalInSeconds() const {
  std::lock_guard guard(lock_);
  return timeIntervalInSeconds_;
}

std::shared_ptr<platform::Timer> Scheduler::schedulerTimer() const {
  std::lock_guard guard(lock_);
  return schedulerTimer_;
}

std::shared_ptr<platform::Timer> Scheduler::startLocked() {
  logger_->info(LogCategory::communication, __FILE__, __LINE__, "starting scheduler");
  if (schedulerTimer_) schedulerTimer_->invalidate();
  // The timer keeps its block and the scheduler keeps the timer; a strong capture would close that
  // cycle. It also means the scheduler must be owned by a shared_ptr, or the lock fails and ticks
  // do nothing.
  std::weak_ptr<Scheduler> weakSelf = weak_from_this();
  schedulerTimer_ = platform::Timer::make(timeIntervalInSeconds_, true, [weakSelf](platform::Timer&) {
    if (auto self = weakSelf.lock()) self->syncNow();
  });
  platform::RunLoop::main().addTimer(schedulerTimer_, platform::kRunLoopCommonModes);
  return schedulerTimer_;
}

void Scheduler::stopLocked() {
  logger_->info(LogCategory::communication, __FILE__, __LINE__, "stopping scheduler");
  if (schedulerTimer_) schedulerTimer_->invalidate();
  schedulerTimer_.reset();
}

void Scheduler::start(bool fireNow) {
  std::shared_ptr<platform::Timer> timer;
  {
    std::lock_guard guard(lock_);
    timer = startLocked();
  }
  // fire runs the block on this thread before it returns, so it must stay outside the lock.
  if (fireNow) timer->fire();
}

void Scheduler::stop() {
  std::lock_guard guard(lock_);
  stopLocked();
}

void Scheduler::restart(bool fireNow) {
  std::shared_ptr<platform::Timer> timer;
  {
    std::lock_guard guard(lock_);
    logger_->info(LogCategory::communication, __FILE__, __LINE__, "restarting scheduler");
    // The mutex is not recursive, so the Locked helpers are used here. One lock over both steps
    // keeps another thread's start or stop from slipping in between.
    stopLocked();
    timer = startLocked();
  }
  if (fireNow) timer->fire();
}

void Scheduler::timeIntervalUpdated(double seconds) {
  std::lock_guard guard(lock_);
  // An unchanged interval must not disturb the running timer: with 10 stored, another 10 keeps the
  // next tick where it is, while 20 replaces the timer and puts the next tick 20 seconds away.
  if (seconds == timeIntervalInSeconds_) return;
  // Stored before the restart because startLocked reads it.
  timeIntervalInSeconds_ = seconds;
  logger_->info(LogCategory::communication, __FILE__, __LINE__, "restarting scheduler");
  stopLocked();
  startLocked();
}

void Scheduler::syncNow() {
  logger_->info(LogCategory::communication, __FILE__, __LINE__, "syncing scheduler");
  synchronizer_->sync();
}

}  // namespace qvx

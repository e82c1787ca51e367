/*
 * Puts upload flows on the worker, prompted by a repeating timer, a direct call or enough
 * screenshot bytes. The paths meet in triggerSchedulerFlow(), which also resets the byte count;
 * addScreenshotSize() gets there by restarting the timer, so the next period counts from that
 * upload. lock_ is not recursive, so it is released before calling a method that takes it again.
 */
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"

#include <limits>
#include <string>

#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/threads/timer.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

Scheduler::~Scheduler() {
  if (schedulerTimer_) schedulerTimer_->invalidate();
}

std::int64_t Scheduler::accumulatedScreenshotSize() const {
  std::lock_guard guard(lock_);
  return accumulatedScreenshotSize_;
}

void Scheduler::setAccumulatedScreenshotSize(std::int64_t bytes) {
  std::lock_guard guard(lock_);
  accumulatedScreenshotSize_ = bytes;
}

void Scheduler::restartTimer() {
  // A strong capture would tie scheduler, timer and callback into a cycle, and the destructor that
  // invalidates the timer would not run.
  std::weak_ptr<Scheduler> weakSelf = weak_from_this();
  auto timer = platform::Timer::make(timeInterval_, true, [weakSelf](platform::Timer&) {
    if (auto self = weakSelf.lock()) self->triggerSchedulerFlow();
  });
  std::shared_ptr<platform::Timer> previous;
  {
    std::lock_guard guard(lock_);
    // The swap under the lock gives each concurrent caller a different previous timer to
    // invalidate, so no replaced timer is forgotten.
    previous = std::exchange(schedulerTimer_, timer);
  }
  if (previous) previous->invalidate();
  platform::RunLoop::main().addTimer(timer, platform::kRunLoopCommonModes);
  // The timer's first fire, now, on this thread; its period counts from here.
  triggerSchedulerFlow();
}

void Scheduler::stopTimer() {
  std::shared_ptr<platform::Timer> previous;
  {
    std::lock_guard guard(lock_);
    previous = std::exchange(schedulerTimer_, nullptr);
  }
  if (previous) previous->invalidate();
}

bool Scheduler::hasTimer() const {
  std::lock_guard guard(lock_);
  return schedulerTimer_ != nullptr;
}

void Scheduler::triggerSchedulerFlow() {
  // Comes before the check, so the count restarts even when there is no worker or factory and
  // nothing is enqueued.
  setAccumulatedScreenshotSize(0);
  if (!schedulerFlowOperationFactory_ || !workable_) return;
  workable_->addOperation(
      schedulerFlowOperationFactory_->makeOperation(SchedulerFlowOperationType::createSchedulerFlow));
}

void Scheduler::addScreenshotSize(std::int64_t size) {
  std::int64_t total = 0;
  bool running = false;
  {
    std::lock_guard guard(lock_);
    // Saturates instead of wrapping: a total past the range stays "at or above the threshold".
    if (__builtin_add_overflow(accumulatedScreenshotSize_, size, &accumulatedScreenshotSize_)) {
      // A sum can overflow only when both operands have the same sign, so the sign of size tells
      // which end was passed. The builtin has already stored the wrapped value, which this
      // replaces.
      accumulatedScreenshotSize_ = size > 0 ? std::numeric_limits<std::int64_t>::max()
                                            : std::numeric_limits<std::int64_t>::min();
    }
    total = accumulatedScreenshotSize_;
    running = schedulerTimer_ != nullptr;
  }
  SRLogger::log(LogCategory::tracking,
                "Screenshot taken with size: " + std::to_string(size) +
                    " bytes. Total accumulated: " + std::to_string(total) + " bytes",
                LogLevel::all);
  // With a threshold of 1024, sizes of 600 and 500 total 1100, so the second one passes. If the
  // timer runs, the restart brings the count back to 0.
  if (total < screenshotSizeThresholdBytes_) return;
  SRLogger::log(LogCategory::tracking,
                "Screenshot size threshold (" + std::to_string(screenshotSizeThresholdBytes_) +
                    " bytes) reached. Triggering sync and restarting timer.",
                LogLevel::all);
  if (running) restartTimer();
}

}  // namespace qvx::replay

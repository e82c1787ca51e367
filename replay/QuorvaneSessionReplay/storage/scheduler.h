#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "agent/ios-core/PropertyManager/property_manager_simple_access_protocol.h"

namespace qvx::replay {

class SchedulerFlowOperationFactory;
class Workable;

// The replay upload scheduler (key "Scheduler"): a periodic timer of timeInterval() seconds that
// runs one upload cycle (a scheduler-flow operation on the worker), and the screenshot bytes
// gathered since the last cycle, against a threshold read once, at construction, from the agent's
// syncImageKBThreshold (kilobytes × 1024).
//
// The timer and the byte count are guarded by one lock. The timer's upload cycle comes with the
// sync flow; until then the timer only records whether it runs.
class Scheduler {
 public:
  // The threshold when no property source is given: the property's default, 100 KB.
  static constexpr std::int64_t kDefaultScreenshotSizeThresholdBytes = 100 * 1024;

  Scheduler(std::shared_ptr<Workable> workable, double timeInterval,
            std::shared_ptr<SchedulerFlowOperationFactory> schedulerFlowOperationFactory,
            std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager)
      : workable_(std::move(workable)),
        schedulerFlowOperationFactory_(std::move(schedulerFlowOperationFactory)),
        timeInterval_(timeInterval),
        propertyManager_(std::move(propertyManager)),
        screenshotSizeThresholdBytes_(propertyManager_
                                          ? propertyManager_->syncImageKBThreshold() * 1024
                                          : kDefaultScreenshotSizeThresholdBytes) {}
  virtual ~Scheduler() = default;

  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  const std::shared_ptr<Workable>& workable() const { return workable_; }
  const std::shared_ptr<SchedulerFlowOperationFactory>& schedulerFlowOperationFactory() const {
    return schedulerFlowOperationFactory_;
  }
  // Seconds between two periodic syncs.
  double timeInterval() const { return timeInterval_; }
  const std::shared_ptr<PropertyManagerSimpleAccessProtocol>& propertyManager() const {
    return propertyManager_;
  }
  // Screenshot bytes that call for an upload before the timer's next cycle.
  std::int64_t screenshotSizeThresholdBytes() const { return screenshotSizeThresholdBytes_; }

  // Screenshot bytes gathered since the last upload cycle.
  std::int64_t accumulatedScreenshotSize() const {
    std::lock_guard guard(lock_);
    return accumulatedScreenshotSize_;
  }
  void setAccumulatedScreenshotSize(std::int64_t bytes) {
    std::lock_guard guard(lock_);
    accumulatedScreenshotSize_ = bytes;
  }

  // Replaces the periodic timer by a new one.
  virtual void restartTimer() {
    std::lock_guard guard(lock_);
    timerScheduled_ = true;
  }
  // Stops the periodic timer and drops it: no periodic sync runs until restartTimer().
  virtual void stopTimer() {
    std::lock_guard guard(lock_);
    timerScheduled_ = false;
  }
  bool hasTimer() const {
    std::lock_guard guard(lock_);
    return timerScheduled_;
  }

 private:
  const std::shared_ptr<Workable> workable_;
  const std::shared_ptr<SchedulerFlowOperationFactory> schedulerFlowOperationFactory_;
  const double timeInterval_;
  const std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager_;
  const std::int64_t screenshotSizeThresholdBytes_;

  mutable std::mutex lock_;
  bool timerScheduled_ = false;                 // the schedulerTimer; guarded by lock_
  std::int64_t accumulatedScreenshotSize_ = 0;  // guarded by lock_
};

}  // namespace qvx::replay

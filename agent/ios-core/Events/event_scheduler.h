#pragma once

#include <memory>
#include <mutex>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

class BeaconEvent;

// Where the view context hands its events: the communication manager.
class ViewContextEventScheduler {
 public:
  virtual ~ViewContextEventScheduler() = default;
  virtual void scheduleEvent(std::shared_ptr<BeaconEventBuildable> event) = 0;
  virtual void scheduleEnrichedEvent(const BeaconEvent& event) = 0;
};

// Joins the view context to the communication manager, which is built later: the core agent sets
// `scheduler` at start. Events handed in before that, or after the scheduler is gone, are dropped.
class EventScheduler final : public ViewContextEventScheduler {
 public:
  std::shared_ptr<ViewContextEventScheduler> scheduler() const {
    std::lock_guard guard(lock_);
    return scheduler_.lock();
  }
  void setScheduler(std::weak_ptr<ViewContextEventScheduler> scheduler) {
    std::lock_guard guard(lock_);
    scheduler_ = std::move(scheduler);
  }
  void scheduleEvent(std::shared_ptr<BeaconEventBuildable> event) override {
    if (auto target = scheduler()) target->scheduleEvent(std::move(event));
  }
  void scheduleEnrichedEvent(const BeaconEvent& event) override {
    if (auto target = scheduler()) target->scheduleEnrichedEvent(event);
  }

 private:
  mutable std::mutex lock_;
  std::weak_ptr<ViewContextEventScheduler> scheduler_;
};

}  // namespace qvx

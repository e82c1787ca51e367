#pragma once

#include <memory>
#include <mutex>

#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Events/event_road_limits.h"
#include "platform/foundation/threads/timer.h"

namespace qvx {

class LoggerProtocol;
class SynchronizerProtocol;

// The send timer of the event pipeline.
class SchedulerProtocol {
 public:
  virtual ~SchedulerProtocol() = default;
  // Whether a valid timer is scheduled.
  virtual bool isRunning() const = 0;
  virtual void start(bool fireNow) = 0;
  virtual void restart(bool fireNow) = 0;
  virtual void stop() = 0;
};

// A repeating timer on the main run loop (common modes) that asks the synchronizer to sync at
// every tick. The retry manager's back-off intervals arrive through timeIntervalUpdated.
//
// start, stop, restart and timeIntervalUpdated come from several threads; they are serialised
// under one lock, which is never held while the timer fires, so there is at most one valid timer.
class Scheduler final : public SchedulerProtocol,
                        public TimeIntervalUpdatedListener,
                        public std::enable_shared_from_this<Scheduler> {
 public:
  static constexpr double kDefaultTimeInterval = kEventRoadLimits.sendIntervalSeconds;

  Scheduler(std::shared_ptr<SynchronizerProtocol> synchronizer, double timeInterval,
            std::shared_ptr<LoggerProtocol> logger);

  bool isRunning() const override;
  void start(bool fireNow) override;
  void restart(bool fireNow) override;
  void stop() override;
  void timeIntervalUpdated(double seconds) override;

  double timeIntervalInSeconds() const;
  // The current timer, for tests (none when stopped).
  std::shared_ptr<platform::Timer> schedulerTimer() const;

 private:
  // Under lock_: replaces the timer; answers the new one.
  std::shared_ptr<platform::Timer> startLocked();
  void stopLocked();
  void syncNow();

  std::shared_ptr<SynchronizerProtocol> synchronizer_;
  std::shared_ptr<LoggerProtocol> logger_;
  mutable std::mutex lock_;
  double timeIntervalInSeconds_;                     // under lock_
  std::shared_ptr<platform::Timer> schedulerTimer_;  // under lock_
};

}  // namespace qvx

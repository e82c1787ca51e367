#pragma once

#include <memory>

#include "agent/ios-core/Communication/Scheduler/scheduler.h"
#include "platform/foundation/threads/timer.h"

namespace qvx {

class LoggerProtocol;
class PropertyManagerAdvancedAccessProtocol;
class UserInteractionManagerProtocol;

// A repeating main-run-loop timer (common modes) that asks the interaction manager to flush the
// touch sequence still pending. Runs only where native touches are tracked. Main thread only.
class TouchesScheduler final : public SchedulerProtocol,
                               public std::enable_shared_from_this<TouchesScheduler> {
 public:
  TouchesScheduler(std::shared_ptr<UserInteractionManagerProtocol> userInteractionsManager,
                   std::shared_ptr<PropertyManagerAdvancedAccessProtocol> propertyManager,
                   double timeInterval, std::shared_ptr<LoggerProtocol> logger);

  bool isRunning() const override { return schedulerTimer_ && schedulerTimer_->isValid(); }
  // A second start replaces the stored timer, which it invalidates first.
  void start(bool fireNow) override;
  void restart(bool fireNow) override;
  void stop() override;
  void processTouches();

  double timeIntervalInSeconds() const { return timeIntervalInSeconds_; }

 private:
  void info(const char* message);

  double timeIntervalInSeconds_;
  std::shared_ptr<UserInteractionManagerProtocol> userInteractionsManager_;
  std::shared_ptr<PropertyManagerAdvancedAccessProtocol> propertyManager_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<platform::Timer> schedulerTimer_;
};

}  // namespace qvx

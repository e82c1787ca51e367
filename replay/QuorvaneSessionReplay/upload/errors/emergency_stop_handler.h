#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/vocabulary/listeners/emergency_stop_listener.h"

namespace qvx::replay {

class CurrentSessionDataSource;
class EmergencyStopOperationFactory;
class Workable;

// Stops recording when told to (key "EmergencyStopHandler"): forgets the current session, cancels
// the queued replay work and queues the removal of all replay data. Its registration adds it to
// ProxyEmergencyStop. It sets no flag of its own: the scheduler and capture go on, with an empty
// store and no current session. Made with make_shared (the main-queue block holds it).
class EmergencyStopHandler : public EmergencyStopListener,
                             public std::enable_shared_from_this<EmergencyStopHandler> {
 public:
  EmergencyStopHandler(std::shared_ptr<Workable> workable,
                       std::shared_ptr<EmergencyStopOperationFactory> emergencyStopFactory,
                       std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource)
      : workable_(std::move(workable)),
        emergencyStopFactory_(std::move(emergencyStopFactory)),
        currentSessionDataSource_(std::move(currentSessionDataSource)) {}
  ~EmergencyStopHandler() override = default;

  EmergencyStopHandler(const EmergencyStopHandler&) = delete;
  EmergencyStopHandler& operator=(const EmergencyStopHandler&) = delete;

  const std::shared_ptr<Workable>& workable() const { return workable_; }
  const std::shared_ptr<EmergencyStopOperationFactory>& emergencyStopFactory() const {
    return emergencyStopFactory_;
  }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }

  // Posts the clearing of the current session to the main queue, cancels every queued worker
  // operation and queues one EmergencyStopOperation behind them. Returns at once.
  void triggerEmergencyStop() override;

 private:
  std::shared_ptr<Workable> workable_;
  std::shared_ptr<EmergencyStopOperationFactory> emergencyStopFactory_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
};

}  // namespace qvx::replay

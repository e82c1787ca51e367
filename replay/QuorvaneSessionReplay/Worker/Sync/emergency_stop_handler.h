#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/Worker/Sync/emergency_stop_listener.h"

namespace qvx::replay {

class CurrentSessionDataSource;
class EmergencyStopOperationFactory;
class Workable;

// Stops recording when told to (key "EmergencyStopHandler"): forgets the current session, cancels
// the queued replay work and queues the removal of all replay data. Its registration adds it to
// ProxyEmergencyStop.
// A placeholder: a later change fills in its operations.
class EmergencyStopHandler : public EmergencyStopListener {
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

  void triggerEmergencyStop() override {}

 private:
  std::shared_ptr<Workable> workable_;
  std::shared_ptr<EmergencyStopOperationFactory> emergencyStopFactory_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
};

}  // namespace qvx::replay

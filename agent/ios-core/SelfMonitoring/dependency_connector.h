#pragma once

#include <memory>
#include <string_view>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/self_monitoring_logging.h"

namespace qvx {

// The bridge through which the logger reaches the self-monitoring manager without depending on
// the core module.
class DependencyConnector : public SelfMonitoringLogging {
 public:
  explicit DependencyConnector(std::shared_ptr<SelfMonitoringLogging> selfMonitoringManager)
      : selfMonitoringManager_(std::move(selfMonitoringManager)) {}

  void logSelfMonitoringEvent(std::string_view reportingName, std::string_view message) override {
    if (selfMonitoringManager_)
      selfMonitoringManager_->logSelfMonitoringEvent(reportingName, message);
  }

 private:
  std::shared_ptr<SelfMonitoringLogging> selfMonitoringManager_;
};

}  // namespace qvx

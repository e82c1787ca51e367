#pragma once

#include <memory>
#include <mutex>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/self_monitoring_logging.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"

namespace qvx {

// Passes self-monitoring events to the sink that the classic core installs. The sink may be
// installed while other threads raise events: it is kept behind a lock and called through a copy,
// outside the lock.
class LegacySelfMonitoringManager : public SelfMonitoring, public SelfMonitoringLogging {
 public:
  using EventName = SelfMonitoringEventName;

  LegacySelfMonitoringManager() = default;

  void setLegacySelfMonitoringProvider(Provider provider) override;
  void setLegacySelfMonitoringProviderObjc(Provider provider) override;
  bool log(EventName name, std::string_view message) override;

  void logSelfMonitoringEvent(std::string_view reportingName, std::string_view message) override;

 private:
  std::shared_ptr<const Provider> provider() const;

  mutable std::mutex providerLock_;
  std::shared_ptr<const Provider> selfMonitoringProvider_;
};

}  // namespace qvx

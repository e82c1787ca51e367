#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/self_monitoring_logging.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"

namespace qvx {

// Passes self-monitoring events to the sink that the classic core installs. The sink may be
// installed while other threads raise events: it is kept behind a lock and called through a copy,
// outside the lock.
class LegacySelfMonitoringManager : public SelfMonitoring, public SelfMonitoringLogging {
 public:
  using EventName = SelfMonitoringEventName;
  // Yields the logger of the manager's own lines. The logger is asked for when a line is written,
  // not when the manager is made: the logger's own construction makes this manager.
  using LoggerSource = std::function<std::shared_ptr<LoggerProtocol>()>;

  // Without a logger source the manager's own lines are not written.
  explicit LegacySelfMonitoringManager(LoggerSource logger = nullptr)
      : logger_(std::move(logger)) {}

  void setLegacySelfMonitoringProvider(Provider provider) override;
  void setLegacySelfMonitoringProviderObjc(Provider provider) override;
  bool log(EventName name, std::string_view message) override;

  void logSelfMonitoringEvent(std::string_view reportingName, std::string_view message) override;

 private:
  std::shared_ptr<const Provider> provider() const;
  std::shared_ptr<LoggerProtocol> logger() const;

  const LoggerSource logger_;

  mutable std::mutex providerLock_;
  std::shared_ptr<const Provider> selfMonitoringProvider_;
};

}  // namespace qvx

#pragma once

#include <memory>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_protocol.h"
#include "agent/ios-core/Events/proxy_data_privacy_change.h"
#include "agent/ios-core/SelfMonitoring/dependency_connector.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx {

class MachTimeProvider;
class PlistReader;
class PropertyManager;
class PropertyValidator;

// The composition root of the core module: one accessor per service. Each accessor asks the
// service registry for its key and hands it a factory that builds the service from the results of
// other accessors, so every service is made once, on first use, with whatever it depends on, and
// lives until the process ends.
//
// An Assembly holds no state: every Assembly, shared() included, reaches the same registry and
// yields the same service objects. Accessors may be called on any thread.
class Assembly {
 public:
  Assembly() = default;

  // The one Assembly of the process, made on first use and never destroyed.
  static Assembly& shared();

  // Logging, configuration and self-monitoring.
  std::shared_ptr<LoggerProtocol> getLogger();
  // The same Logger object as getLogger().
  std::shared_ptr<LegacyLoggerProtocol> getLegacyLogger();
  std::shared_ptr<SelfMonitoring> getLegacySelfMonitoringManager();
  std::shared_ptr<DependencyConnector> dependencyConnector();
  std::shared_ptr<PropertyManager> getPropertyManager();

  // Data privacy. dataPrivacyManager() yields the object of dataPrivacyManagerInternal().
  std::shared_ptr<DataPrivacyManagerProtocol> dataPrivacyManager();
  std::shared_ptr<DataPrivacyManagerInternalProtocol> dataPrivacyManagerInternal();
  std::shared_ptr<ProxyDataPrivacyChange> proxyDataPrivacyChange();

  // The agent clock.
  std::shared_ptr<TimelineProtocol> getTimeline();

  // Server configuration (assembly_configuration.cpp). The store of the configuration documents,
  // the fan-out of processed version 4 documents, and the fan-out through which the session-replay
  // framework reports its recording state (both replay accessors yield one object).
  std::shared_ptr<class ConfigManager> getConfigManager();
  std::shared_ptr<class ProxyConfigurationChanges> proxyConfigurationV4Changes();
  std::shared_ptr<class ProxySessionReplayStateChange> getProxySessionReplayStateChange();
  std::shared_ptr<class SessionReplayStateChangeListener> proxySessionReplayStateChange();

 private:
  PropertyValidator getPropertyValidator();
  std::shared_ptr<PlistReader> getPlistReader();
  std::shared_ptr<MachTimeProvider> getMatchTimeProvider();
};

}  // namespace qvx

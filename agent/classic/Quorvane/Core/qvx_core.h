#pragma once

#include <memory>
#include <mutex>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_protocol.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx {

class BasicDataProviderProtocol;
class BeaconEventLegacyAPI;
class CommunicationManager;
class ConfigManager;
class CrashReporting;
class DynamicDataProviderProtocol;
class GeolocationProvider;
class HybridBridgeUserAction;
class HybridBridgeViewContext;
class HybridConfigurationPublisher;
class LineNumberMappingCache;
class LoggerProtocol;
class MethodExchange;
class ModifyEventHandlerProtocol;
class ModifyWebRequestEventHandlerProtocol;
class NetworkProtocolManager;
class PendingCrashReportProcessor;
class PropertyManager;
class SecondGenEventThrottling;
class SessionConfigStoreProtocol;
class SessionReplayStateChangeListener;
class StartUpMeasurementsProtocol;
class TraceContextBuilding;
class URLSessionProvider;
class UserActionInterface;
class UserInteractionManagerProtocol;
class ViewContext;
class WebRequestGateway;
class WebRequestInstrumentor;

// The core module's services the classic core uses, and the classic core's only way to them.
// Each accessor yields the object of the core's accessor of the same name (Assembly), which
// stays the composition root: services are made there, once, on first use.
class QVXCore {
 public:
  QVXCore() = delete;

  // The registry's own pointers, for hot paths (see Assembly::retainedTimeline()).
  static const std::shared_ptr<TimelineProtocol>& retainedTimeline();
  static const std::shared_ptr<PropertyManager>& retainedPropertyManager();

  // Logging, clock, configuration and self-monitoring.
  static const std::shared_ptr<LoggerProtocol>& retainedLogger();
  static std::shared_ptr<LoggerProtocol> getLogger();
  static std::shared_ptr<LegacyLoggerProtocol> getLegacyLogger();
  static std::shared_ptr<TimelineProtocol> getTimeline();
  static std::shared_ptr<PropertyManager> getPropertyManager();
  static std::shared_ptr<ConfigManager> getConfigManager();
  static std::shared_ptr<SelfMonitoring> getLegacySelfMonitoringManager();
  static std::shared_ptr<DataPrivacyManagerProtocol> dataPrivacyManager();

  // Device facts and location.
  static std::shared_ptr<BasicDataProviderProtocol> getBasicDataProvider();
  static std::shared_ptr<DynamicDataProviderProtocol> getDynamicDataProvider();
  static std::shared_ptr<NetworkProtocolManager> getNetworkProtocolManager();
  static std::shared_ptr<GeolocationProvider> getGeolocationProvider();

  // The event path.
  static std::shared_ptr<CommunicationManager> getCommunicationManager();
  static std::shared_ptr<BeaconEventLegacyAPI> beaconEventLegacyAPI();
  static std::shared_ptr<ModifyEventHandlerProtocol> modifyEventHandler();
  static std::shared_ptr<ModifyWebRequestEventHandlerProtocol> modifyWebRequestEventHandler();
  static std::shared_ptr<SessionConfigStoreProtocol> getSessionConfigStore();
  static std::shared_ptr<SecondGenEventThrottling> secondGenEventThrottler();
  static std::shared_ptr<LineNumberMappingCache> getLineNumberMappingCache();
  static std::shared_ptr<URLSessionProvider> getURLSessionProvider();

  // Views, user actions, interactions and the hybrid bridge.
  static std::shared_ptr<ViewContext> getViewContext();
  static std::shared_ptr<UserActionInterface> userActionInterface();
  static std::shared_ptr<UserInteractionManagerProtocol> getUserInteractionManager();
  static std::shared_ptr<HybridBridgeViewContext> hybridBridgeViewContext();
  static std::shared_ptr<HybridBridgeUserAction> hybridBridgeUserAction();
  static std::shared_ptr<HybridConfigurationPublisher> configurationPublisher();

  // Web requests.
  static std::shared_ptr<TraceContextBuilding> traceContextBuilder();
  static std::shared_ptr<WebRequestGateway> webRequestGateway();
  static std::shared_ptr<WebRequestInstrumentor> getWebRequestInstrumentor();

  // Crashes and app start.
  static std::shared_ptr<CrashReporting> getCrashReporting();
  static std::shared_ptr<PendingCrashReportProcessor> getPendingCrashReportProcessor();
  static std::shared_ptr<StartUpMeasurementsProtocol> getStartUpMeasurements();

  // The process's one method exchange and its lock, held by every engine of the process across
  // one change; the replay library's replay-state fan-out.
  static std::shared_ptr<MethodExchange> methodExchange();
  static std::mutex& swizzleEngineLock();
  static std::shared_ptr<SessionReplayStateChangeListener> proxySessionReplayStateChange();
};

// The agent's time, read from the registry's timeline.
inline platform::Date agentTime() {
  return QVXCore::retainedTimeline()->agentTime();
}

// The registry's property manager (its header is property_manager.h).
inline std::shared_ptr<PropertyManager> agentProperties() {
  return QVXCore::getPropertyManager();
}

}  // namespace qvx

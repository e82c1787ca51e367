#include "agent/classic/Quorvane/Core/qvx_core.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_on_change_events_observer.h"
#include "agent/classic/Quorvane/Startup/qvx_globals.h"
#include "agent/classic/Quorvane/Startup/qvx_self_monitoring_protocol.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Communication/URLSession/public_key_pinning.h"
#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"
#include "agent/ios-core/Contracts/replay_agent_port.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/Swizzle/method_exchange.h"
#include "platform/foundation/system/bundle.h"

namespace qvx {

const std::shared_ptr<TimelineProtocol>& QVXCore::retainedTimeline() {
  return Assembly::shared().retainedTimeline();
}
const std::shared_ptr<PropertyManager>& QVXCore::retainedPropertyManager() {
  return Assembly::shared().retainedPropertyManager();
}
const std::shared_ptr<LoggerProtocol>& QVXCore::retainedLogger() {
  return Assembly::shared().retainedLogger();
}
std::shared_ptr<LoggerProtocol> QVXCore::getLogger() {
  return Assembly::shared().getLogger();
}
std::shared_ptr<LegacyLoggerProtocol> QVXCore::getLegacyLogger() {
  return Assembly::shared().getLegacyLogger();
}
std::shared_ptr<TimelineProtocol> QVXCore::getTimeline() {
  return Assembly::shared().getTimeline();
}
std::shared_ptr<PropertyManager> QVXCore::getPropertyManager() {
  return Assembly::shared().getPropertyManager();
}
std::shared_ptr<ConfigManager> QVXCore::getConfigManager() {
  return Assembly::shared().getConfigManager();
}
std::shared_ptr<SelfMonitoring> QVXCore::getLegacySelfMonitoringManager() {
  return Assembly::shared().getLegacySelfMonitoringManager();
}
std::shared_ptr<DataPrivacyManagerProtocol> QVXCore::dataPrivacyManager() {
  return Assembly::shared().dataPrivacyManager();
}
std::shared_ptr<BasicDataProviderProtocol> QVXCore::getBasicDataProvider() {
  return Assembly::shared().getBasicDataProvider();
}
std::shared_ptr<DynamicDataProviderProtocol> QVXCore::getDynamicDataProvider() {
  return Assembly::shared().getDynamicDataProvider();
}
std::shared_ptr<NetworkProtocolManager> QVXCore::getNetworkProtocolManager() {
  return Assembly::shared().getNetworkProtocolManager();
}
std::shared_ptr<GeolocationProvider> QVXCore::getGeolocationProvider() {
  return Assembly::shared().getGeolocationProvider();
}
std::shared_ptr<CommunicationManager> QVXCore::getCommunicationManager() {
  return Assembly::shared().getCommunicationManager();
}
std::shared_ptr<BeaconEventLegacyAPI> QVXCore::beaconEventLegacyAPI() {
  return Assembly::shared().beaconEventLegacyAPI();
}
std::shared_ptr<ModifyEventHandlerProtocol> QVXCore::modifyEventHandler() {
  return Assembly::shared().modifyEventHandler();
}
std::shared_ptr<ModifyWebRequestEventHandlerProtocol> QVXCore::modifyWebRequestEventHandler() {
  return Assembly::shared().modifyWebRequestEventHandler();
}
std::shared_ptr<SessionConfigStoreProtocol> QVXCore::getSessionConfigStore() {
  return Assembly::shared().getSessionConfigStore();
}
std::shared_ptr<SecondGenEventThrottling> QVXCore::secondGenEventThrottler() {
  return Assembly::shared().secondGenEventThrottler();
}
std::shared_ptr<LineNumberMappingCache> QVXCore::getLineNumberMappingCache() {
  return Assembly::shared().getLineNumberMappingCache();
}
std::shared_ptr<URLSessionProvider> QVXCore::getURLSessionProvider() {
  return Assembly::shared().getURLSessionProvider();
}
std::shared_ptr<ViewContext> QVXCore::getViewContext() {
  return Assembly::shared().getViewContext();
}
std::shared_ptr<UserActionInterface> QVXCore::userActionInterface() {
  return Assembly::shared().userActionInterface();
}
std::shared_ptr<UserInteractionManagerProtocol> QVXCore::getUserInteractionManager() {
  return Assembly::shared().getUserInteractionManager();
}
std::shared_ptr<HybridBridgeViewContext> QVXCore::hybridBridgeViewContext() {
  return Assembly::shared().hybridBridgeViewContext();
}
std::shared_ptr<HybridBridgeUserAction> QVXCore::hybridBridgeUserAction() {
  return Assembly::shared().hybridBridgeUserAction();
}
std::shared_ptr<HybridConfigurationPublisher> QVXCore::configurationPublisher() {
  return Assembly::shared().configurationPublisher();
}
std::shared_ptr<TraceContextBuilding> QVXCore::traceContextBuilder() {
  return Assembly::shared().traceContextBuilder();
}
std::shared_ptr<WebRequestGateway> QVXCore::webRequestGateway() {
  return Assembly::shared().webRequestGateway();
}
std::shared_ptr<WebRequestInstrumentor> QVXCore::getWebRequestInstrumentor() {
  return Assembly::shared().getWebRequestInstrumentor();
}
std::shared_ptr<CrashReporting> QVXCore::getCrashReporting() {
  return Assembly::shared().getCrashReporting();
}
std::shared_ptr<PendingCrashReportProcessor> QVXCore::getPendingCrashReportProcessor() {
  return Assembly::shared().getPendingCrashReportProcessor();
}
std::shared_ptr<StartUpMeasurementsProtocol> QVXCore::getStartUpMeasurements() {
  return Assembly::shared().getStartUpMeasurements();
}
std::shared_ptr<MethodExchange> QVXCore::methodExchange() {
  return Assembly::shared().methodExchange();
}
std::mutex& QVXCore::swizzleEngineLock() {
  return methodExchange()->lock();
}
std::shared_ptr<SessionReplayStateChangeListener> QVXCore::proxySessionReplayStateChange() {
  return Assembly::shared().proxySessionReplayStateChange();
}

// The replay library's port ---------------------------------------------------------------------

namespace {

// The port over both halves of the agent: the core module's services through QVXCore, asked
// afresh on every call, and the classic core's view-change registry and self-monitoring.
class QVXReplayAgentPort final : public ReplayAgentPort {
 public:
  std::shared_ptr<LegacyLoggerProtocol> legacyLogger() const override {
    return QVXCore::getLegacyLogger();
  }
  std::shared_ptr<LoggerProtocol> logger() const override { return QVXCore::getLogger(); }
  bool wouldLog(LogLevel level) const override {
    const std::shared_ptr<LoggerProtocol>& levels = QVXCore::retainedLogger();
    return !levels || levels->wouldLog(level);
  }

  platform::Date agentTime() const override { return QVXCore::retainedTimeline()->agentTime(); }

  std::string filteredFlavor() const override { return properties().filteredFlavor(); }
  std::string logLevel() const override { return properties().logLevel(); }
  std::string sessionReplayVersion() const override { return properties().sessionReplayVersion(); }
  std::string getReplayAgentVersionString() const override {
    return properties().getReplayAgentVersionString(platform::Bundle::allFrameworks());
  }
  bool hasMandatoryProperties() const override {
    return QVXCore::getPropertyManager()->hasMandatoryProperties();
  }
  std::string beaconUrl() const override { return properties().beaconUrl(); }
  std::string applicationId() const override { return properties().applicationId(); }
  bool enableSwiftUISessionReplayInstrumentation() const override {
    return properties().enableSwiftUISessionReplayInstrumentation();
  }
  bool useHitTestImplementation() const override { return properties().useHitTestImplementation(); }
  bool shouldUseNewVcImplementation() const override {
    return properties().shouldUseNewVcImplementation();
  }
  bool shouldDebugMask() const override { return properties().shouldDebugMask(); }
  bool shouldDebugFrameHighlight() const override {
    return properties().shouldDebugFrameHighlight();
  }
  bool shouldAllowAnyCert() const override {
    const auto& manager = QVXCore::retainedPropertyManager();
    return manager && manager->shouldAllowAnyCert();
  }
  std::vector<std::string> excludedSRControls() const override {
    return properties().excludedSRControls();
  }
  std::int64_t syncImageKBThreshold() const override { return properties().syncImageKBThreshold(); }

  bool answerPinnedServerTrust(
      const platform::NSURLAuthenticationChallengeRef& challenge,
      const platform::NSURLSessionChallengeCompletion& completion) const override {
    return PublicKeyPinning::answerChallenge(challenge, completion);
  }

  std::shared_ptr<MethodExchange> methodExchange() const override {
    return QVXCore::methodExchange();
  }

  std::shared_ptr<SessionReplayStateChangeListener> replayStateChanges() const override {
    return QVXCore::proxySessionReplayStateChange();
  }
  void addViewChangeListener(const std::shared_ptr<ViewChangeListener>& listener) const override {
    QVXOnChangeEventsObserver::sharedInstance()->addListener(listener);
  }
  void reportSelfMonitoringEvent(const std::string& name,
                                 const std::string& payload) const override {
    const auto globals = QVXGlobals::sharedInstance();
    if (!globals) return;
    if (const auto manager = globals->selfMonitoringManager()) {
      (void)manager->monitoringEventWithName(name, payload);
    }
  }

 private:
  static const PropertyManager& properties() { return *QVXCore::retainedPropertyManager(); }
};

}  // namespace

const std::shared_ptr<ReplayAgentPort>& replayAgentPort() {
  // Never destroyed: replay work may still run while the process ends.
  static const auto& port =
      *new std::shared_ptr<ReplayAgentPort>(std::make_shared<QVXReplayAgentPort>());
  return port;
}

}  // namespace qvx

/*
 * Gives callers one place to reach the agent's shared services. Each accessor asks the Assembly
 * singleton at the moment of the call and passes on what it returns. Nothing is created, cached or
 * checked for null here, so lifetime and availability are decided by Assembly. Most accessors
 * return a shared_ptr by value, the retained ones return a reference to a pointer held elsewhere,
 * and swizzleEngineLock goes one step further, to a mutex inside a service.
 */
#include "agent/classic/Quorvane/Core/qvx_core.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/Swizzle/method_exchange.h"

namespace qvx {

// Returns a reference to the pointer, which avoids a reference count change but gives the caller
// no ownership. Copy the shared_ptr if the object has to outlive the current use. The Assembly
// accessor must itself return a reference to a stored pointer, or this one would dangle.
const std::shared_ptr<TimelineProtocol>& QVXCore::retainedTimeline() {
  return Assembly::shared().retainedTimeline();
}
const std::shared_ptr<PropertyManager>& QVXCore::retainedPropertyManager() {
  return Assembly::shared().retainedPropertyManager();
}
// As with the other retained accessors, the reference follows the stored pointer: if that is
// reassigned, a held reference shows the new value, while a copy keeps the old object.
const std::shared_ptr<LoggerProtocol>& QVXCore::retainedLogger() {
  return Assembly::shared().retainedLogger();
}
// Returns a copy, so the caller shares ownership and the logger stays alive at least as long as
// that copy. This holds for the other accessors that return by value too.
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
// Hands out the mutex unlocked, so callers do the locking. The shared_ptr from methodExchange() is
// released when this returns, so the reference is valid only while something else still owns the
// MethodExchange. The pointer must not be null. As a std::mutex it is not recursive: code that
// holds it must not lock it again on the same thread.
std::mutex& QVXCore::swizzleEngineLock() {
  return methodExchange()->lock();
}
std::shared_ptr<SessionReplayStateChangeListener> QVXCore::proxySessionReplayStateChange() {
  return Assembly::shared().proxySessionReplayStateChange();
}

}  // namespace qvx

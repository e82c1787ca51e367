// Web requests: trace context, the request registry, URL filters and manually reported requests.
#include <utility>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Contracts/proxy_configuration_changes.h"
#include "agent/ios-core/Contracts/proxy_session_config.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/WebRequests/metrics_swizzler.h"
#include "agent/ios-core/WebRequests/trace_context_builder.h"
#include "agent/ios-core/WebRequests/web_request_filter.h"
#include "agent/ios-core/WebRequests/web_request_gateway.h"
#include "agent/ios-core/WebRequests/web_request_instrumentor.h"
#include "agent/ios-core/WebRequests/url_session_swizzler.h"
#include "agent/ios-core/WebRequests/web_request_registry.h"

namespace qvx {
namespace {

// The agent clock, seconds since 1970.
std::function<double()> agentClock(std::shared_ptr<TimelineProtocol> timeline) {
  // The function owns a share of the timeline, so the clock stays usable for as long as anyone
  // holds it. Agent time is read anew at each call, not fixed when the clock is made.
  return [timeline = std::move(timeline)] {
    return timeline->agentTime().timeIntervalSince1970();
  };
}

}  // namespace

std::shared_ptr<TraceContextBuilding> Assembly::traceContextBuilder() {
  return SingletonScopeContainer::getOrRegister<TraceContextBuilding>(
      [this]() -> std::shared_ptr<TraceContextBuilding> {
        // The session configuration is kept in a local for the duration of the make call, which
        // takes it by dereference. The store must therefore have a configuration to give when the
        // builder is first requested.
        const auto session = getSessionConfigStore()->getSessionConfig();
        std::string applicationId = getPropertyManager()->getStringProperty("QVXApplicationID");
        auto builder = TraceContextBuilder::make(std::move(applicationId), *getConfigManager(),
                                                 *session, getLogger());
        // The builder starts from the configuration and session values read above; these two
        // registrations are what bring it later changes of either. They need the finished shared
        // pointer, so they follow make.
        proxyConfigurationV4Changes()->addListener(builder);
        proxySessionConfig()->addListener(builder);
        return builder;
      });
}

std::shared_ptr<WebRequestRegistryProtocol> Assembly::getWebRequestRegistry() {
  return SingletonScopeContainer::getOrRegister<WebRequestRegistryProtocol>(
      [this]() -> std::shared_ptr<WebRequestRegistryProtocol> {
        // The registry takes its time from the agent clock, the same source that the gateway and
        // the instrumentor use, so their timestamps can be compared.
        return std::make_shared<WebRequestRegistry>(agentClock(getTimeline()));
      });
}

std::shared_ptr<WebRequestFilterProtocol> Assembly::webRequestFilter() {
  return SingletonScopeContainer::getOrRegister<WebRequestFilterProtocol>(
      [this]() -> std::shared_ptr<WebRequestFilterProtocol> {
        std::vector<platform::ValueDict> filters;
        for (const platform::Value& entry : getPropertyManager()->urlFiltersDict()) {
          // An entry that is not a dictionary becomes an empty one instead of being dropped, so
          // the list keeps its length and order. For example, three entries whose second is a
          // string give three filters, the second of them empty.
          filters.push_back(entry.dictPtr() ? *entry.dictPtr() : platform::ValueDict());
        }
        return std::make_shared<WebRequestFilter>(std::move(filters), getLogger());
      });
}

std::shared_ptr<WebRequestGateway> Assembly::webRequestGateway() {
  return SingletonScopeContainer::getOrRegister<WebRequestGateway>([this] {
    return std::make_shared<WebRequestGateway>(getConfigManager(), agentClock(getTimeline()));
  });
}

// The instrumentor: made with the shared services; it starts nothing (the core agent's start does).
std::shared_ptr<WebRequestInstrumentor> Assembly::getWebRequestInstrumentor() {
  return SingletonScopeContainer::getOrRegister<WebRequestInstrumentor>(
      [this]() -> std::shared_ptr<WebRequestInstrumentor> {
        // The services are filled in field by field and then moved into the instrumentor.
        // Requesting it also creates the registry, the filter and the trace context builder if
        // they do not exist yet.
        WebRequestInstrumentorServices services;
        services.webRequestRegistry = getWebRequestRegistry();
        services.communicationManager = getCommunicationManager();
        services.logger = getLogger();
        services.webRequestFilter = webRequestFilter();
        services.configStore = getSessionConfigStore();
        // One configuration manager fills two fields, which the instrumentor sees as separate
        // roles.
        auto configManager = getConfigManager();
        services.configManager = configManager;
        services.gen3Config = configManager;
        services.traceContextBuilder = traceContextBuilder();
        services.proxySignificantEvent = proxySignificantEvent();
        auto properties = getPropertyManager();
        // The property is a switch for turning the feature off, so its value is inverted: true in
        // the properties gives false here. The timing property below works the other way round and
        // is passed on unchanged.
        services.isWebRequestsInstrumentationV2Enabled =
            !properties->getBoolProperty("QVXDisableWebRequestsInstrumentationV2");
        services.shouldInstrumentWebRequestTiming =
            properties->getBoolProperty("QVXInstrumentWebRequestTiming");
        // The beacon URL is passed as a function and looked up at each call. The capture keeps the
        // property manager alive along with it.
        services.beaconURL = [properties] { return properties->beaconUrl(); };
        services.now = agentClock(getTimeline());
        // Reads the logger from the struct, so this must stay after the logger is assigned and
        // before the struct is moved.
        services.urlSessionSwizzler = makeURLSessionSwizzler(services.logger);
        return WebRequestInstrumentor::make(std::move(services));
      });
}

// The delegate depends on the instrumentor, and the instrumentor's factory does not ask for the
// delegate. Keep it one-way, since a request in the other direction would make the two factories
// call each other.
std::shared_ptr<QuorvaneSessionTaskDelegate> Assembly::getQuorvaneSessionTaskDelegate() {
  return SingletonScopeContainer::getOrRegister<QuorvaneSessionTaskDelegate>([this] {
    return QuorvaneSessionTaskDelegate::make(getLogger(), getWebRequestInstrumentor());
  });
}

// The end of a chain: the swizzler needs the task delegate, which needs the instrumentor. Asking
// for the swizzler first therefore creates all three.
std::shared_ptr<MetricsSwizzler> Assembly::getMetricsSwizzler() {
  return SingletonScopeContainer::getOrRegister<MetricsSwizzler>([this] {
    return std::make_shared<MetricsSwizzler>(getLogger(), getQuorvaneSessionTaskDelegate());
  });
}

}  // namespace qvx

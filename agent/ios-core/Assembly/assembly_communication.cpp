// The event requests: the URL session, request dispatch, the connection factory, retries and the
// send path.
#include <memory>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Communication/BeaconRequest/connection_factory.h"
#include "agent/ios-core/Communication/ErrorManager/retry_manager.h"
#include "agent/ios-core/Communication/RequestDispatcher/request_dispatcher.h"
#include "agent/ios-core/Communication/URLSession/default_url_session_provider.h"
#include "agent/ios-core/Communication/URLSession/dispatcher_session.h"
#include "agent/ios-core/Communication/URLSession/session_communication_metrics_delegate.h"
#include "agent/ios-core/Communication/URLSession/session_metrics_task_delegate.h"
#include "agent/ios-core/Communication/send_beacon_manager.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Contracts/basic_data_provider_protocol.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Events/event_road_limits.h"
#include "agent/ios-core/PropertyManager/property_manager.h"

namespace qvx {

// Builds the objects that carry event requests out of the agent and wires them together, each
// registered in SingletonScopeContainer under the type its getter returns. The send manager sits
// at the top: it takes the connection factory and the request dispatcher, the dispatcher takes the
// dispatcher session, and that session takes the URL session provider. The retry manager enters by
// the other branch, as a dependency of the connection factory. The factories fetch what they need
// through other Assembly getters, so a new dependency must not lead back to the getter whose
// object is still being built.
std::shared_ptr<URLSessionProvider> Assembly::getURLSessionProvider() {
  return SingletonScopeContainer::getOrRegister<URLSessionProvider>(
      [this]() -> std::shared_ptr<URLSessionProvider> {
        auto logger = getLogger();
        return std::make_shared<DefaultURLSessionProvider>(
            Dispatching::serial("com.quorvane.communication.defaulturlsessionprovider"),
            std::move(logger));
      });
}

std::shared_ptr<ProxyTimeIntervalUpdated> Assembly::getProxyTimeIntervalUpdated() {
  // Built without arguments, so it knows nothing of its receivers here. getBeaconRetryManager()
  // passes it on as the listener, which keeps the retry manager independent of whoever wants the
  // interval updates.
  return SingletonScopeContainer::getOrRegister<ProxyTimeIntervalUpdated>(
      []() -> std::shared_ptr<ProxyTimeIntervalUpdated> {
        return std::make_shared<ProxyTimeIntervalUpdated>();
      });
}

std::shared_ptr<RetryManager> Assembly::getBeaconRetryManager() {
  return SingletonScopeContainer::getOrRegister<RetryManager>(
      [this]() -> std::shared_ptr<RetryManager> {
        auto eventsDataSource = getEventsDataSource();
        auto listener = getProxyTimeIntervalUpdated();
        auto logger = getLogger();
        // The retry limit is read from kEventRoadLimits while the manager is being built, not from
        // the config manager. The lambda's declared return type turns the BeaconRetryManager
        // pointer into the RetryManager base it is registered under.
        return std::make_shared<BeaconRetryManager>(std::move(eventsDataSource),
                                                    kEventRoadLimits.sendRetriesCount,
                                                    std::move(listener), std::move(logger));
      });
}

std::shared_ptr<UseBodyCompressionProviderProcotol> Assembly::getUseBodyCompressionProvider() {
  return SingletonScopeContainer::getOrRegister<UseBodyCompressionProviderProcotol>(
      []() -> std::shared_ptr<UseBodyCompressionProviderProcotol> {
        return std::make_shared<UseBodyCompressionProvider>();
      });
}

std::shared_ptr<ConnectionFactory> Assembly::getBeaconConnectionFactory() {
  return SingletonScopeContainer::getOrRegister<ConnectionFactory>(
      [this]() -> std::shared_ptr<ConnectionFactory> {
        // The named locals fix the order in which the dependencies are made, top to bottom. Inside
        // one argument list C++ leaves the order of evaluation open, so folding these getters into
        // the make_shared call would lose that order.
        auto propertyManager = getPropertyManager();
        auto compressionProvider = getUseBodyCompressionProvider();
        auto configManager = getConfigManager();
        auto retryManager = getBeaconRetryManager();
        auto updateDetector = agentUpdateDetector();
        auto timeline = getTimeline();
        // Only the result of agentVersion() goes to the connection factory, not the provider, so
        // the version is read once, while the factory is built.
        auto version = getBasicDataProvider()->agentVersion();
        auto logger = getLogger();
        return std::make_shared<BeaconConnectionFactory>(
            std::move(propertyManager), std::move(compressionProvider), std::move(configManager),
            std::move(retryManager), std::move(updateDetector), std::move(timeline),
            std::move(version), std::move(logger));
      });
}

std::shared_ptr<DispatcherSessionProtocol> Assembly::getDispatcherSession() {
  return SingletonScopeContainer::getOrRegister<DispatcherSessionProtocol>(
      [this]() -> std::shared_ptr<DispatcherSessionProtocol> {
        auto provider = getURLSessionProvider();
        auto metrics = std::make_shared<SessionCommunicationMetricsDelegate>(
            getSessionConfigStore(), getLogger());
        // The dispatcher session receives the metrics delegate only through the wrapper that
        // SessionMetricsTaskDelegate::make returns. The move gives up the one reference held here,
        // so from then on the delegate's lifetime rests with that wrapper.
        return std::make_shared<DispatcherSession>(
            std::move(provider), SessionMetricsTaskDelegate::make(std::move(metrics)));
      });
}

std::shared_ptr<RequestDispatcherProtocol> Assembly::getRequestDispatcher() {
  return SingletonScopeContainer::getOrRegister<RequestDispatcherProtocol>(
      [this]() -> std::shared_ptr<RequestDispatcherProtocol> {
        auto session = getDispatcherSession();
        auto logger = getLogger();
        return std::make_shared<RequestDispatcher>(std::move(session), std::move(logger));
      });
}

std::shared_ptr<SendBeaconProtocol> Assembly::getSendBeaconManager() {
  return SingletonScopeContainer::getOrRegister<SendBeaconProtocol>(
      [this]() -> std::shared_ptr<SendBeaconProtocol> {
        // The connection factory takes the config manager, property manager and update detector
        // from the same getters as the send manager below, so these have already been asked for
        // once the factory exists.
        auto factory = getBeaconConnectionFactory();
        auto dispatcher = getRequestDispatcher();
        auto configManager = getConfigManager();
        auto propertyManager = getPropertyManager();
        auto updateDetector = agentUpdateDetector();
        auto logger = getLogger();
        return std::make_shared<SendBeaconManager>(
            std::move(factory), std::move(dispatcher), std::move(configManager),
            std::move(propertyManager), std::move(updateDetector), std::move(logger));
      });
}

}  // namespace qvx

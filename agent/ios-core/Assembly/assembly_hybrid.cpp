// The hybrid bridge's services: the configuration publisher and the two bridge objects.
#include <memory>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Contracts/proxy_configuration_changes.h"
#include "agent/ios-core/Contracts/proxy_data_privacy_change.h"
#include "agent/ios-core/Contracts/proxy_session_config.h"
#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"
#include "agent/ios-core/HybridBridge/hybrid_bridge_services.h"
#include "agent/ios-core/HybridBridge/hybrid_configuration_publisher.h"
#include "agent/ios-core/NewUser/proxy_new_session_started.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/UserActions/user_action_controller.h"

namespace qvx {

// Assembles what a hybrid app layer talks to: a publisher of configuration state and two bridge
// objects for views and user actions. The publisher gets the current state through its constructor
// and later changes as a listener on six proxies. The bridge objects wrap the same view context
// and user action controller that the event enricher uses, so calls from the hybrid side act on
// the state that enriches events.
std::shared_ptr<HybridConfigurationPublisher> Assembly::configurationPublisher() {
  return SingletonScopeContainer::getOrRegister<HybridConfigurationPublisher>(
      [this]() -> std::shared_ptr<HybridConfigurationPublisher> {
        // The flavor is evaluated once, while the publisher is being built, and is passed on as a
        // plain bool.
        const bool isCrossPlatformFlavor = HybridConfigurationPublisher::isCrossPlatformFlavor(
            getPropertyManager()->filteredFlavor());
        auto logger = getLogger();
        // The result is dereferenced in the constructor call below, so the store must return a
        // non-null config at this point. The same holds for the privacy manager.
        auto sessionConfig = getSessionConfigStore()->getSessionConfig();
        auto configManager = getConfigManager();
        auto privacy = dataPrivacyManagerInternal();
        const std::string applicationId = getPropertyManager()->getStringProperty("QVXApplicationID");
        auto made = std::make_shared<HybridConfigurationPublisher>(
            10, std::move(logger), *sessionConfig, configManager, configManager, *privacy,
            applicationId, isCrossPlatformFlavor);
        // Registration needs the finished shared_ptr, so it follows make_shared and cannot move
        // into the constructor. Because it runs inside the factory, repeated calls to the accessor
        // do not add the publisher again.
        proxyConfigurationV4Changes()->addListener(made);
        proxySessionConfig()->addListener(made);
        proxyDataPrivacyChange()->addListener(made);
        // Uses plain addListener, whereas the communication manager registers on this proxy with
        // addFirstListener.
        getProxyNewSessionStarted()->addListener(made);
        getProxySessionReplayStateChange()->addListener(made);
        proxyUserSessionObserver()->addListener(made);
        return made;
      });
}

std::shared_ptr<HybridBridgeViewContext> Assembly::hybridBridgeViewContext() {
  return SingletonScopeContainer::getOrRegister<HybridBridgeViewContext>(
      [this]() -> std::shared_ptr<HybridBridgeViewContext> {
        auto viewContext = viewContextInternal();
        return std::make_shared<HybridBridgeViewContext>(viewContext, getViewContext());
      });
}

std::shared_ptr<HybridBridgeUserAction> Assembly::hybridBridgeUserAction() {
  return SingletonScopeContainer::getOrRegister<HybridBridgeUserAction>(
      [this]() -> std::shared_ptr<HybridBridgeUserAction> {
        // Resolves the controller that the communication manager also uses as pre-schedule
        // handler, so bridge actions and native actions meet in one place.
        auto controller = userActionController();
        auto significantEvents = proxySignificantEvent();
        return std::make_shared<HybridBridgeUserAction>(std::move(controller),
                                                        std::move(significantEvents));
      });
}

}  // namespace qvx

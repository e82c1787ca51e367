// The user-action controller and its programming interface.
#include "agent/ios-core/Assembly/assembly_user_actions.h"

#include <utility>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Dispatching/core_timer.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Contracts/proxy_configuration_changes.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/UserActions/user_action_controller.h"
#include "agent/ios-core/UserActions/user_action_interface.h"
#include "agent/ios-core/UserSessions/user_session_managing.h"

namespace qvx {

// Each call builds a fresh controller and registers it with both proxies, so it belongs inside a
// registry factory. Called twice, it would leave two controllers listening to the same events.
std::shared_ptr<UserActionController> makeUserActionController(Assembly& assembly) {
  std::shared_ptr<ConfigurationManageable> configManager = assembly.getConfigManager();
  auto logger = assembly.getLogger();
  UIACacheManager uiaCache(assembly.getLogger());
  // The timer manager gets three separate timers. It stays in a local that is copied, not moved,
  // into the controller, because the delegate still has to be set on it below.
  auto timerManager =
      UserActionTimer::make(CoreTimer::make(), CoreTimer::make(), CoreTimer::make());
  auto timeline = assembly.getTimeline();
  auto dispatching = Dispatching::serial(UserActionController::kQueueLabel);
  UserActionRegistry registry(assembly.getLogger());
  // One configuration manager serves as both the first and second argument of the gate, which is
  // why it is passed by copy there while the other locals are moved.
  auto gateConfig = assembly.getConfigManager();
  auto sessionConfigStore = assembly.getSessionConfigStore();
  auto propertyManager = assembly.getPropertyManager();
  auto privacyManager = assembly.dataPrivacyManagerInternal();
  UserActionGate gate(gateConfig, gateConfig, std::move(sessionConfigStore),
                      std::move(propertyManager), std::move(privacyManager), assembly.getLogger());
  auto userSessionManager = assembly.userSessionManager();
  auto controller = std::make_shared<UserActionController>(
      std::move(configManager), std::move(logger), std::move(uiaCache), timerManager,
      std::move(timeline), std::move(dispatching), std::move(registry), std::move(gate),
      std::move(userSessionManager));
  // The delegate and the listener lists take the controller as a shared pointer, so this wiring
  // can only follow its construction. Without it the controller would get neither timer callbacks
  // nor significant events nor configuration changes.
  timerManager->setDelegate(controller);
  assembly.proxySignificantEvent()->addListener(controller);
  assembly.proxyConfigurationV4Changes()->addListener(controller);
  return controller;
}

// Asks the assembly's accessor for the controller instead of calling the factory above, so that
// manual actions reach the registered controller. The interface sees it only as
// ManualUserActionHandling.
std::shared_ptr<UserActionInterface> makeUserActionInterface(Assembly& assembly) {
  auto proxy = assembly.proxySignificantEvent();
  std::shared_ptr<ManualUserActionHandling> controller = assembly.userActionController();
  return UserActionInterface::make(std::move(proxy), std::move(controller), assembly.getLogger());
}

std::shared_ptr<UserActionInterface> Assembly::userActionInterface() {
  return SingletonScopeContainer::getOrRegister<UserActionInterface>(
      [this] { return makeUserActionInterface(*this); });
}

}  // namespace qvx

// Services of subsystems that are not built yet: each accessor yields a placeholder that does
// nothing, or keeps what it is handed. The owner of a service replaces its factory's one line.
#include <memory>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/assembly_user_actions.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/HybridBridge/hybrid_bridge_services.h"
#include "agent/ios-core/UserActions/user_action_interface.h"

namespace qvx {
namespace {

// The registry entry of Key, made from Made (a placeholder of Key).
template <class Key, class Made = Key>
std::shared_ptr<Key> placeholder() {
  return SingletonScopeContainer::getOrRegister<Key>(
      []() -> std::shared_ptr<Key> { return std::make_shared<Made>(); });
}

}  // namespace

std::shared_ptr<UserActionInterface> Assembly::userActionInterface() {
  return SingletonScopeContainer::getOrRegister<UserActionInterface>([this] { return makeUserActionInterface(*this); });
}
std::shared_ptr<HybridBridgeViewContext> Assembly::hybridBridgeViewContext() {
  return placeholder<HybridBridgeViewContext>();
}
std::shared_ptr<HybridBridgeUserAction> Assembly::hybridBridgeUserAction() {
  return placeholder<HybridBridgeUserAction>();
}
std::shared_ptr<HybridConfigurationPublisher> Assembly::configurationPublisher() {
  return placeholder<HybridConfigurationPublisher>();
}

}  // namespace qvx

// The services that hold and spread the server configuration.
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Contracts/proxy_configuration_changes.h"
#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"
#include "agent/ios-core/Persistence/path_helper.h"
#include "platform/foundation/system/file_manager.h"

namespace qvx {

// Builds the config manager and the proxies that spread configuration and session replay changes
// to their listeners. The config manager receives the configuration proxy at construction, so the
// proxy is fetched first and needs nothing from the manager. The session replay proxy has two
// getters that differ only in return type: one gives the concrete proxy, the other just its
// listener interface.
std::shared_ptr<ConfigManager> Assembly::getConfigManager() {
  return SingletonScopeContainer::getOrRegister<ConfigManager>([this] {
    auto fileManager = platform::FileManager::defaultManager();
    auto propertyManager = getPropertyManager();
    auto proxy = proxyConfigurationV4Changes();
    auto queue = Dispatching::serial(ConfigManager::kQueueLabel);
    auto logger = getLogger();
    auto selfMonitoring = getLegacySelfMonitoringManager();
    // Has to come before the make_shared call, which moves logger away and leaves this local
    // pointer null.
    auto configsPath = PathHelper::getApplicationSupportDirectory(logger);
    auto manager = std::make_shared<ConfigManager>(
        std::move(fileManager), std::move(propertyManager), std::move(configsPath),
        std::move(proxy), std::move(queue), std::move(logger), std::move(selfMonitoring));
    // Runs inside the factory, after construction and before the pointer is returned, so the
    // caller that triggers the build receives the manager with this step already done.
    manager->makeConfigsDirIfNeeded();
    return manager;
  });
}

std::shared_ptr<ProxyConfigurationChanges> Assembly::proxyConfigurationV4Changes() {
  return SingletonScopeContainer::getOrRegister<ProxyConfigurationChanges>(
      [] { return std::make_shared<ProxyConfigurationChanges>(); });
}

std::shared_ptr<ProxySessionReplayStateChange> Assembly::getProxySessionReplayStateChange() {
  return SingletonScopeContainer::getOrRegister<ProxySessionReplayStateChange>(
      [] { return std::make_shared<ProxySessionReplayStateChange>(); });
}

std::shared_ptr<SessionReplayStateChangeListener> Assembly::proxySessionReplayStateChange() {
  // The same registry key and factory as getProxySessionReplayStateChange().
  return getProxySessionReplayStateChange();
}

}  // namespace qvx

// User sessions, the visibility observer and the method-exchange engine.

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Context/visibility_change_observer.h"
#include "agent/ios-core/Dispatching/core_timer.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Contracts/proxy_configuration_changes.h"
#include "agent/ios-core/Swizzle/swizzle_instrumentor.h"
#include "agent/ios-core/UserSessions/user_session_manager.h"

namespace qvx {

// The manager is registered under its interface type, hence the explicit return type of the
// lambda. The dependencies are collected by name in one struct and moved into the manager, so d
// must not be read after that.
std::shared_ptr<UserSessionManaging> Assembly::userSessionManager() {
  return SingletonScopeContainer::getOrRegister<UserSessionManaging>(
      [this]() -> std::shared_ptr<UserSessionManaging> {
        UserSessionManager::Dependencies d;
        d.configManager = getConfigManager();
        d.store = userSessionIdentityStore();
        d.dataPrivacyManager = dataPrivacyManagerInternal();
        d.timeline = getTimeline();
        // Inactivity and maximum duration each get their own scheduler and timer, so setting one
        // deadline does not disturb the other. Both schedulers measure against the same timeline.
        d.inactivityScheduler = std::make_shared<DeadlineScheduler>(getTimeline(), CoreTimer::make());
        d.maxDurationScheduler =
            std::make_shared<DeadlineScheduler>(getTimeline(), CoreTimer::make());
        d.logger = getLogger();
        // The manager is given the proxy, not single observers. Observers that join later through
        // addUserSessionObserver are therefore reached without any change to the manager.
        d.sessionObserver = proxyUserSessionObserver();
        d.dispatching = std::make_shared<Dispatching>(
            Dispatching::serial("com.quorvane.usersession.queue"));
        d.identityGenerator = std::make_shared<UserSessionIdentityGenerator>();
        auto manager = std::make_shared<UserSessionManager>(std::move(d));
        // Registration needs the finished shared pointer, so it comes after construction. Both
        // listeners are in place before the manager is handed to its first user.
        proxyDataPrivacyChange()->addListener(manager);
        proxyConfigurationV4Changes()->addListener(manager);
        return manager;
      });
}

std::shared_ptr<ProxyUserSessionObserver> Assembly::proxyUserSessionObserver() {
  return SingletonScopeContainer::getOrRegister<ProxyUserSessionObserver>(
      [] { return std::make_shared<ProxyUserSessionObserver>(); });
}

// Goes to the proxy and not to the manager, so an observer can be added before a session manager
// exists, and adding one does not create it.
void Assembly::addUserSessionObserver(const std::shared_ptr<UserSessionObserver>& observer) {
  proxyUserSessionObserver()->addListener(observer);
}

// Looks up the same proxy entry that the add uses, and likewise does not bring the session manager
// into being.
void Assembly::removeUserSessionObserver(const std::shared_ptr<UserSessionObserver>& observer) {
  proxyUserSessionObserver()->removeListener(observer);
}

std::shared_ptr<VisibilityChangeObserverProtocol> Assembly::getVisibilityChangeObserver() {
  return SingletonScopeContainer::getOrRegister<VisibilityChangeObserverProtocol>(
      []() -> std::shared_ptr<VisibilityChangeObserverProtocol> {
        return VisibilityChangeObserver::make();
      });
}

std::shared_ptr<MethodExchange> Assembly::methodExchange() {
  return SingletonScopeContainer::getOrRegister<MethodExchange>(
      [] { return std::make_shared<MethodExchange>(); });
}

// The method exchange is resolved while the instrumentor is made, but the logger is passed as a
// function that asks the shared assembly at each call. That function captures nothing, so it does
// not depend on this assembly object.
std::shared_ptr<SwizzleInstrumentor> Assembly::swizzleInstrumentor() {
  return SingletonScopeContainer::getOrRegister<SwizzleInstrumentor>([this] {
    return std::make_shared<SwizzleInstrumentor>(methodExchange(),
                                                 [] { return Assembly::shared().getLogger(); });
  });
}

}  // namespace qvx

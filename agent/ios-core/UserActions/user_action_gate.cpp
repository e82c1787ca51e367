/*
 * Combines the server configuration, switches, session state, app properties and privacy settings
 * into yes or no answers about user actions. Each answer is worked out afresh from the
 * collaborators. The second class is a one-place cache: a stored event waits there with its
 * scheduling flag until it is taken.
 */
#include "agent/ios-core/UserActions/user_action_gate.h"

#include <utility>

#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager_simple_access_protocol.h"

namespace qvx {

UserActionGate::UserActionGate(std::shared_ptr<ConfigurationManageable> configManager,
                               std::shared_ptr<Gen3ConfigProvider> switches,
                               std::shared_ptr<SessionConfigStoreProtocol> sessionConfigStore,
                               std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager,
                               std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager,
                               std::shared_ptr<LoggerProtocol> logger)
    : configManager_(std::move(configManager)),
      switches_(std::move(switches)),
      sessionConfigStore_(std::move(sessionConfigStore)),
      propertyManager_(std::move(propertyManager)),
      privacyManager_(std::move(privacyManager)),
      logger_(std::move(logger)) {}

// The switch is tested first, so the session store is not read while it is off, and a refusal logs
// one warning that names its cause.
bool UserActionGate::allowsUserActionCreation() const {
  if (!switches_->gen3Enabled()) {
    logger_->warning(LogCategory::general, __FILE__, __LINE__,
                     "User Action not created — gen3Enabled is off");
    return false;
  }
  const auto session = sessionConfigStore_->getSessionConfig();
  // A missing session configuration counts as an inactive session.
  if (session && session->isActive()) return true;
  logger_->warning(LogCategory::general, __FILE__, __LINE__,
                   "User Action not created — session is not active");
  return false;
}

bool UserActionGate::userActionsEnabledByServer() const {
  const auto config = configManager_->readConfigV4();
  // Absence means enabled: no configuration, or one without appConfig, gives true. Only an
  // appConfig whose uaEnable is false gives false.
  return !(config && config->appConfig && !config->appConfig->uaEnable);
}

bool UserActionGate::isAutomaticInstrumentationEnabled() const {
  // The server's refusal wins; the app's own setting is not even asked for then.
  if (!userActionsEnabledByServer()) return false;
  return propertyManager_->shouldInstrumentAutoUserAction();
}

bool UserActionGate::isTouchUserInteractionEnabled() const {
  return switches_->isTouchUserInteractionEnabled();
}

bool UserActionGate::shouldAllowUserActions() const {
  return privacyManager_->shouldAllowUserActions();
}

// There is one place only, so storing again replaces an event that was not yet taken, along with
// its flag.
void UIACacheManager::store(std::shared_ptr<BeaconEventBuildable> event, bool shouldSchedule) {
  cachedEvent_ = std::move(event);
  shouldSchedule_ = shouldSchedule;
  logger_->info(LogCategory::general, __FILE__, __LINE__,
                shouldSchedule ? "Caching UIA event (shouldSchedule: true)"
                               : "Caching UIA event (shouldSchedule: false)");
}

// The flag is copied out before it is reset. Moving the member out leaves it null, so a second
// take answers null and false; returning a plain copy would keep the event cached.
std::shared_ptr<BeaconEventBuildable> UIACacheManager::take(bool& shouldSchedule) {
  shouldSchedule = shouldSchedule_;
  shouldSchedule_ = false;
  return std::move(cachedEvent_);
}

}  // namespace qvx

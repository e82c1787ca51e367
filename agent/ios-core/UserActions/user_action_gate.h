#pragma once

#include <memory>
#include <mutex>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

class ConfigurationManageable;
class DataPrivacyManagerInternalProtocol;
class Gen3ConfigProvider;
class PropertyManagerSimpleAccessProtocol;
class SessionConfigStoreProtocol;

// Whether user actions may be made at all, and whether automatic ones may. Reads the
// configuration on every question and keeps nothing; callable on any thread.
class UserActionGate {
 public:
  UserActionGate(std::shared_ptr<ConfigurationManageable> configManager,
                 std::shared_ptr<Gen3ConfigProvider> switches,
                 std::shared_ptr<SessionConfigStoreProtocol> sessionConfigStore,
                 std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager,
                 std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager,
                 std::shared_ptr<LoggerProtocol> logger);

  // The event pipeline is on and the session is active (each refusal logs a warning).
  bool allowsUserActionCreation() const;
  // The server has not switched user actions off and the app has not switched automatic ones off.
  bool isAutomaticInstrumentationEnabled() const;
  // The server configuration's user-action switch: false only when an application part says so.
  bool userActionsEnabledByServer() const;
  bool isTouchUserInteractionEnabled() const;
  bool shouldAllowUserActions() const;
  const ConfigurationManageable& configManager() const { return *configManager_; }

 private:
  std::shared_ptr<ConfigurationManageable> configManager_;
  std::shared_ptr<Gen3ConfigProvider> switches_;
  std::shared_ptr<SessionConfigStoreProtocol> sessionConfigStore_;
  std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager_;
  std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager_;
  std::shared_ptr<LoggerProtocol> logger_;
};

// Holds the one user-interaction event that opened the pending action, with whether it is to be
// scheduled when released. Used only on the controller's queue.
class UIACacheManager {
 public:
  explicit UIACacheManager(std::shared_ptr<LoggerProtocol> logger) : logger_(std::move(logger)) {}

  void store(std::shared_ptr<BeaconEventBuildable> event, bool shouldSchedule);
  // Takes the event and its flag and leaves the cache empty.
  std::shared_ptr<BeaconEventBuildable> take(bool& shouldSchedule);

 private:
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<BeaconEventBuildable> cachedEvent_;
  bool shouldSchedule_ = false;
};

}  // namespace qvx

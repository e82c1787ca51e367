#pragma once

#include <memory>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/NewUser/new_user_checking.h"
#include "platform/foundation/system/user_defaults.h"

namespace qvx {

// Keeps the new-user decision in the app's user defaults under "com.quorvane.rum.is_new_user".
// A user of an installation where the older agent generation reported a first visit
// ("QVXFirstVisitSent" present) is not new.
class NewUserChecker final : public NewUserChecking {
 public:
  static constexpr const char* kIsNewUserKey = "com.quorvane.rum.is_new_user";
  static constexpr const char* kLegacyFirstVisitKey = "QVXFirstVisitSent";

  NewUserChecker(platform::UserDefaults& defaults, std::shared_ptr<LoggerProtocol> logger);

  void initialize() override;
  bool isNewUser() override;
  void markSent() override;

 private:
  platform::UserDefaults& defaults_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx

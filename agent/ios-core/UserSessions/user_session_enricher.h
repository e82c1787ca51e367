#pragma once

#include <memory>

#include "agent/ios-core/Events/enricher.h"
#include "agent/ios-core/UserSessions/user_session_managing.h"

namespace qvx {

// Adds the user-session keys. Empty until user sessions are built.
class UserSessionEnricher final : public Enricher {
 public:
  explicit UserSessionEnricher(std::shared_ptr<UserSessionManaging> userSessionManager)
      : userSessionManager_(std::move(userSessionManager)) {}
  EnricherType type() const override { return EnricherType::userSession; }
  void enrich(platform::ValueDict&) override {}

 private:
  std::shared_ptr<UserSessionManaging> userSessionManager_;
};

}  // namespace qvx

#pragma once

#include <memory>

#include "agent/ios-core/Events/enricher.h"
#include "agent/ios-core/UserSessions/user_session_managing.h"

namespace qvx {

// Puts the user session ("qv.rum.us", "qv.rum.sn", "qv.rum.sq") on every event but requests, view
// summaries, app starts and user actions (those flags counting only as the Boolean true).
class UserSessionEnricher final : public Enricher {
 public:
  explicit UserSessionEnricher(std::shared_ptr<UserSessionManaging> userSessionManager)
      : userSessionManager_(std::move(userSessionManager)) {}
  EnricherType type() const override { return EnricherType::userSession; }
  void enrich(platform::ValueDict& attributes) override;

 private:
  std::shared_ptr<UserSessionManaging> userSessionManager_;
};

}  // namespace qvx

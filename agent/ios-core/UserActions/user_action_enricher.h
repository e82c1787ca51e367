#pragma once

#include <memory>

#include "agent/ios-core/Events/enricher.h"
#include "agent/ios-core/UserActions/user_action_enrichable.h"

namespace qvx {

// Adds "user_action.instance_id" to the events that belong to a user action, and tells the
// controller when a request, navigation, app start or user action event of an action has been
// enriched. Holds the controller weakly and does nothing once it is gone.
class UserActionEnricher final : public Enricher {
 public:
  explicit UserActionEnricher(std::weak_ptr<UserActionEnrichable> userActionEnrichable)
      : userActionEnrichable_(std::move(userActionEnrichable)) {}

  EnricherType type() const override { return EnricherType::userAction; }
  void enrich(platform::ValueDict& attributes) override;

 private:
  std::weak_ptr<UserActionEnrichable> userActionEnrichable_;
};

}  // namespace qvx

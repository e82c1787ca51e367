#pragma once

#include <memory>

#include "agent/ios-core/Context/visibility_change_listener_protocol.h"
#include "agent/ios-core/Events/enricher.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// Adds an event that belongs to the active or a recently finished user action to that action's
// error summary; does not change the attributes. Implemented by the user-action controller.
class UserActionErrorSummarizing {
 public:
  virtual ~UserActionErrorSummarizing() = default;
  virtual void includeEvent(const platform::ValueDict& attributes) = 0;
};

// Stands in for the user-action controller until it is built: counts nothing and ignores the
// app's visibility changes.
class UserActionControllerPlaceholder final : public UserActionErrorSummarizing,
                                              public VisibilityChangeListenerProtocol {
 public:
  void includeEvent(const platform::ValueDict&) override {}
  void onToBackground() override {}
  void onToForeground() override {}
};

// Adds the user-action keys. Empty until user actions are built.
class UserActionEnricher final : public Enricher {
 public:
  EnricherType type() const override { return EnricherType::userAction; }
  void enrich(platform::ValueDict&) override {}
};

}  // namespace qvx

#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/ios-core/Assembly/service_slot.h"

namespace qvx {

class QVXAction;

// The classic instrumentation's automatic-action manager, as the actions reach it. Installed into
// ServiceSlot<QVXInternalActionManager> by the instrumentation.
class QVXInternalActionManager {
 public:
  virtual ~QVXInternalActionManager() = default;
  // An action for the name tied into the current automatic action; nil when there is none.
  virtual std::shared_ptr<QVXAction> integrateActionWithName(
      const std::optional<std::string>& name) = 0;

  static std::shared_ptr<QVXInternalActionManager> shared() {
    return ServiceSlot<QVXInternalActionManager>::get();
  }
};

}  // namespace qvx

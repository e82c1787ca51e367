#pragma once

#include <memory>
#include <string>

#include "agent/ios-core/Assembly/service_slot.h"

namespace qvx {

class QVXAction;

// The classic web request tagging, as the actions reach it. Installed into
// ServiceSlot<QVXAutoTagging> by the web request monitoring.
class QVXAutoTagging {
 public:
  virtual ~QVXAutoTagging() = default;
  // The request tag for a request to the URL inside the action; empty when tagging is off, the
  // URL is filtered or the action's tree is full.
  virtual std::string getTagForAction(const std::shared_ptr<QVXAction>& action,
                                      const std::string& url) = 0;

  static std::shared_ptr<QVXAutoTagging> shared() { return ServiceSlot<QVXAutoTagging>::get(); }
};

}  // namespace qvx

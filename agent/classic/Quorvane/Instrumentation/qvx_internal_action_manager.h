#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/service_slot.h"
#include "platform/foundation/values/date.h"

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

  // What the boot, the public class and the web request callbacks call; empty bodies until the
  // automatic user actions land.
  // The open automatic user action, none when there is none.
  virtual std::shared_ptr<QVXAction> checkCurrentAutoUserActionExists() { return nullptr; }
  virtual void installExcludingControls(const std::vector<std::string>& controls,
                                        const std::vector<std::string>& userClasses) {
    (void)controls;
    (void)userClasses;
  }
  // The app's block asked before each automatic user action is created (false cancels it).
  virtual void setAutoUserActionCreationCallback(std::function<bool(const std::shared_ptr<QVXAction>&)> callback) {
    (void)callback;
  }
  virtual void setWebRequestEndTime(const platform::Date& endTime, int64_t requestId,
                                    int64_t parentTagId) {
    (void)endTime;
    (void)requestId;
    (void)parentTagId;
  }

  static std::shared_ptr<QVXInternalActionManager> shared() {
    return ServiceSlot<QVXInternalActionManager>::get();
  }
};

}  // namespace qvx

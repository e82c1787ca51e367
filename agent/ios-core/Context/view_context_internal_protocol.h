#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/ios-core/Context/view_context.h"
#include "agent/ios-core/Contracts/visibility_change_listener_protocol.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// The one view context of the process as the rest of the core module shares it.
class ViewContextInternalProtocol : public VisibilityChangeListenerProtocol {
 public:
  // The current view, or none.
  virtual std::shared_ptr<const ViewContext::Context> getCurrentContext() = 0;
  // Counts an enriched event's errors into the current view's summary.
  virtual void includeEvent(const platform::ValueDict& attributes) = 0;
  virtual void startView(const platform::ValueDict& crossPlatformFields) = 0;
  virtual void startViewInternally(const std::optional<std::string>& viewName,
                                   const std::optional<std::string>& detectedViewName) = 0;
  // The view that was current at the agent time in milliseconds since 1970, or none.
  virtual std::optional<ViewContext::ViewRecord> viewAt(std::int64_t timestampMillis) = 0;
  // Schedules the visibility change event of the current view; whether there was one.
  virtual bool emitBackgroundNavigationEvent() = 0;
};

}  // namespace qvx

#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

// The user moved from one view to the next. It names the source view (the last one ended
// without backgrounding) and the new view's sequence number; the new view's own name and id come
// with the enrichment. Attributes are built on first read and kept.
class NavigationEvent final : public BeaconEventBuildable {
 public:
  NavigationEvent(std::optional<std::string> viewName, std::optional<std::string> detectedViewName,
                  std::int64_t startTimeMs, std::optional<std::string> viewId,
                  std::int64_t viewSequence);
  platform::ValueDict attributes() const override;
  platform::ValueDict customAttributes() const override { return {}; }
  DispatchType dispatchType() const override { return DispatchType::normal; }

 private:
  std::optional<std::string> viewName_;
  std::optional<std::string> detectedViewName_;
  std::int64_t startTimeMs_;
  std::optional<std::string> viewId_;
  std::int64_t viewSequence_;
  mutable std::once_flag built_;
  mutable platform::ValueDict attributes_;
};

}  // namespace qvx

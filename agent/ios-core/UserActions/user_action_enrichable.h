#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/ios-core/AppStartCaching/app_startup_event.h"

namespace qvx {

// What the user-action enricher asks and tells the user-action controller while events are
// enriched. Times are milliseconds since 1970.
class UserActionEnrichable {
 public:
  virtual ~UserActionEnrichable() = default;
  // The active action's id, else the oldest retired action's id.
  virtual std::optional<std::string> userActionId() = 0;
  // The action an event that started at `time` belongs to.
  virtual std::optional<std::string> userActionId(std::int64_t time) = 0;
  virtual std::optional<std::string> userActionIdForAppStart(std::int64_t startTime) = 0;
  virtual void webRequestEnriched(const std::string& userActionId, std::int64_t endTime) = 0;
  virtual void manualWebRequestEnriched(const std::string& userActionId, std::int64_t endTime) = 0;
  virtual void appStartEventEnriched(const std::string& userActionId, std::int64_t endTime,
                                     std::optional<StartType> appStartType) = 0;
  virtual void navigationEnriched(std::int64_t endTime) = 0;
  virtual void userActionEventEnriched(const std::string& instanceId) = 0;
};

}  // namespace qvx

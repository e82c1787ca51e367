#pragma once

#include <optional>
#include <string>

#include "platform/foundation/values/date.h"

namespace qvx {

// The application the agent controller reports for: its id, its name and its start time. Created
// empty and filled field by field.
struct QVXApplicationSettings {
  std::string appId;
  std::string name;
  std::optional<platform::Date> startTs;
};

}  // namespace qvx

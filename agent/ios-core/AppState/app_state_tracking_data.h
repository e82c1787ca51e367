#pragma once

#include <optional>
#include <string>

#include "platform/foundation/values/value.h"

namespace qvx {

// The record of how the previous run stood, kept across launches.
struct AppStateTrackingData {
  std::optional<std::string> appVersion;
  bool wasExit = false;
  std::string osVersion;
  bool wasInBackground = false;

  bool operator==(const AppStateTrackingData&) const = default;

  // {"appVersion": …, "wasExit": …, "osVersion": …, "wasInBackground": …}; "appVersion" left out
  // when absent.
  static platform::Value toJSON(const AppStateTrackingData& record);
  // Nothing when one of "wasExit", "osVersion", "wasInBackground" is missing or of the wrong
  // kind, or "appVersion" is there but no text.
  static std::optional<AppStateTrackingData> fromJSON(const platform::Value& json);
};

}  // namespace qvx

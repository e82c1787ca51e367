#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/foundation/values/value.h"

namespace qvx {

// Texts of configuration values for the log. Values of configuration keys are printed (that of
// QVXMonitorCookie masked); of entries that are no configuration keys only the name is printed,
// since an app's Info.plist often holds other libraries' keys.

// One value of the key named `keyName`.
std::string loggableDescription(std::string_view keyName, const platform::Value& value);

// "{QVXApplicationID = abc; QVXLogLevel = ALL; CFBundleIdentifier; }"
std::string describeProperties(const platform::ValueDict& properties);

// Pairs sorted by key: "[(QVXApplicationID, abc), (QVXLogLevel, ALL)]".
std::string describePairs(const platform::ValueDict& properties);
std::string describePairs(const std::map<std::string, std::string, std::less<>>& properties);

}  // namespace qvx

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"

namespace qvx::symbols {

// The process-wide source of the tool's settings: the merged options dictionary once the runtime
// options are built. Before that there is none, and the tool has no bundle of its own to fall back
// to, so every setting reads as absent.
void setSettingsSource(std::optional<platform::ValueDict> source);
const std::optional<platform::ValueDict>& settingsSource();

// The settings that configure the diagnostics log, read from the settings source. For each reader
// the first key of the list that has a value wins.
class QVXProperties {
 public:
  // A text, or a number as its decimal text, without blanks and line breaks at both ends; nothing
  // when that is empty or the value is of another kind.
  static std::optional<std::string> stringValueForKeys(const std::vector<std::string>& keys);
  // A text lower-cased: "no", "false", "0" are false, "yes", "true", "1" true; a number by its
  // value; anything else gives the default.
  static bool boolValueForKeys(const std::vector<std::string>& keys, bool defaultValue);
  // A list as it is (nothing when empty), or a text split at ","; nothing for other kinds.
  static std::optional<platform::ValueArray> arrayValueForKeys(const std::vector<std::string>& keys);

  static std::optional<std::string> logLevel();                      // "QVXLogLevel", "logLevel"
  static std::optional<platform::ValueArray> diagnosticCategories();  // "QVXDiagnosticCategories"
};

}  // namespace qvx::symbols

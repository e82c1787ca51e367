#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/values/value.h"

namespace qvx {

// The configuration store: each read looks the key up in the process environment, the run-time
// overrides, the settings file, Info.plist, then takes the key's default.
class PropertyManagerProtocol {
 public:
  using PropertyChangeCallback = std::function<void(const std::string& key)>;

  virtual ~PropertyManagerProtocol() = default;

  // Empties the overrides and reads the settings file and Info.plist again.
  virtual void reset() = 0;
  // Writes the store's state to the log.
  virtual void log() = 0;
  // Whether QVXApplicationID and QVXBeaconURL have values (an empty text counts).
  virtual bool hasMandatoryProperties() = 0;
  // `callback` is called, on the thread of addOverrides, for every later addOverrides whose
  // resulting override cache holds `key`.
  virtual void addPropertyChangeListener(std::string key, PropertyChangeCallback callback) = 0;
  virtual void addOverrides(const platform::ValueDict& overrides) = 0;

  // Typed reads: a value of another type, or none, logs a warning and gives the neutral value.
  virtual bool getBoolProperty(std::string_view key) const = 0;
  virtual std::string getStringProperty(std::string_view key) const = 0;
  virtual int64_t getIntProperty(std::string_view key) const = 0;
  virtual std::vector<std::string> getStringArrayProperty(std::string_view key) const = 0;
  virtual platform::ValueArray getMixedArrayProperty(std::string_view key) const = 0;
  // The value of the first source that has the key when it is text; no default, no log.
  virtual std::optional<std::string> getStringPropertyRaw(std::string_view key) const = 0;
};

}  // namespace qvx

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/ios-core/PropertyManager/property_model.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class LoggerProtocol;

// Checks a dictionary of raw configuration values before the store caches it.
class PropertyValidatorProtocol {
 public:
  virtual ~PropertyValidatorProtocol() = default;
  // Keeps the entries whose name is a configuration key and whose value fits the key's type;
  // Boolean words become Booleans, integers are clamped into the key's range.
  virtual platform::ValueDict validate(const platform::ValueDict& properties) const = 0;
  // A process-environment text converted by the key's type through the same rules: Boolean words,
  // integers parsed and clamped, lists from a JSON array or comma-separated text. Nothing when the
  // text does not convert (logged as a value of the wrong type).
  virtual std::optional<platform::Value> validatedEnvironmentValue(std::string_view text,
                                                                   PropertyModel key) const = 0;
};

class PropertyValidator final : public PropertyValidatorProtocol {
 public:
  explicit PropertyValidator(std::shared_ptr<LoggerProtocol> logger);

  platform::ValueDict validate(const platform::ValueDict& properties) const override;
  std::optional<platform::Value> validatedEnvironmentValue(std::string_view text,
                                                           PropertyModel key) const override;

  // One value against one key; nothing when it is dropped.
  std::optional<platform::Value> validated(const platform::Value& value, PropertyModel key) const;
  // Clamps `value` into the key's range, logging when it had to.
  int64_t clamp(int64_t value, PropertyModel key) const;

  // "yes", "1", "true" and "no", "0", "false" in any letter case; nothing for any other text.
  static std::optional<bool> boolFromString(std::string_view text);

 private:
  std::optional<platform::Value> validatedBool(const platform::Value& value,
                                               PropertyModel key) const;
  std::optional<platform::Value> validatedInteger(const platform::Value& value,
                                                  PropertyModel key) const;
  void logWrongDataType(PropertyModel key, const std::string& message) const;

  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx

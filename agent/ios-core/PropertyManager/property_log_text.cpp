/*
 * Builds the log texts for configuration dictionaries. Both dictionary formats send the values of
 * recognised keys through loggableDescription, so masking is decided in one place; a new secret
 * key has to be added there.
 */
#include "agent/ios-core/PropertyManager/property_log_text.h"

#include "agent/ios-core/PropertyManager/property_model.h"

namespace qvx {
namespace {

// Fixed in length, so the log does not show how long the hidden value is.
constexpr std::string_view kMaskedValue = "********";

}  // namespace

std::string loggableDescription(std::string_view keyName, const platform::Value& value) {
  if (keyName == rawValue(PropertyModel::monitorCookie)) return std::string(kMaskedValue);
  return value.description();
}

std::string describeProperties(const platform::ValueDict& properties) {
  std::string text = "{";
  for (const auto& [name, value] : properties) {
    text += name;
    if (propertyModelFromRawValue(name)) {
      text += " = ";
      text += loggableDescription(name, value);
    }
    text += "; ";
  }
  text += "}";
  return text;
}

std::string describePairs(const platform::ValueDict& properties) {
  std::string text = "[";
  bool first = true;
  for (const auto& [name, value] : properties) {  // std::map: ascending key order
    if (!first) text += ", ";
    first = false;
    text += "(" + name + ", ";
    // An unrecognised name still gets its pair, with "?" in place of the value.
    text += propertyModelFromRawValue(name) ? loggableDescription(name, value) : "?";
    text += ")";
  }
  text += "]";
  return text;
}

std::string describePairs(const std::map<std::string, std::string, std::less<>>& properties) {
  // Wrapping the texts as values lets the other overload apply the same masking.
  platform::ValueDict values;
  for (const auto& [name, value] : properties) values.emplace(name, platform::Value(value));
  return describePairs(values);
}

}  // namespace qvx

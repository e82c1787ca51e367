/*
 * Carries configuration documents between JSON text and platform values for both protocol
 * versions. parse() and roundTrip() report failures with the stage at which they happened, while
 * dictionaryOf() reduces each failure to an empty result.
 */
#include "agent/ios-core/Configuration/beacon_response.h"

#include "platform/foundation/values/json_serialization.h"

namespace qvx::beacon_response_detail {

using platform::JSONSerialization;

// Also empty when the text reads back as something other than an object, such as an array.
std::optional<platform::ValueDict> dictionaryOf(const platform::Value& encoded) {
  auto text = JSONSerialization::dataWithJSONObject(encoded);
  if (!text) return std::nullopt;
  auto parsed = JSONSerialization::jsonObjectWithData(*text);
  if (!parsed || !parsed->isDict()) return std::nullopt;
  return *parsed->dictPtr();
}

std::string describe(std::string_view type, const platform::Value& encoded) {
  return std::string(type) + "(" + encoded.description() + ")";
}

ConfigurationResult<platform::Value> parse(std::string_view data) {
  auto parsed = JSONSerialization::jsonObjectWithData(data);
  if (!parsed) {
    return ConfigurationError::at(ConfigurationError::Stage::parsing, parsed.error());
  }
  return std::move(parsed).value();
}

// The stage tells the two halves apart: serializing when the object cannot be written, parsing
// when the written text cannot be read back.
ConfigurationResult<platform::Value> roundTrip(const platform::ValueDict& sanitized) {
  auto text = JSONSerialization::dataWithJSONObject(platform::Value(sanitized));
  if (!text) return ConfigurationError::at(ConfigurationError::Stage::serializing, text.error());
  auto parsed = JSONSerialization::jsonObjectWithData(*text);
  if (!parsed) return ConfigurationError::at(ConfigurationError::Stage::parsing, parsed.error());
  return std::move(parsed).value();
}

}  // namespace qvx::beacon_response_detail

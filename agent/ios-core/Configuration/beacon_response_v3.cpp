/*
 * Implements the version 3 document on top of the shared helpers: reading goes through
 * sanitizedDocument() or plainDocument(), and writing through encodeConfiguration(). Only the
 * sanitising path repairs its input before decoding.
 */
#include "agent/ios-core/Configuration/beacon_response_v3.h"

namespace qvx {

namespace detail = beacon_response_detail;

// Stops the build when one of these parts no longer meets the BeaconResponsePart concept.
static_assert(BeaconResponsePart<AppConfig> && BeaconResponsePart<ReplayAgentAppConfig> &&
              BeaconResponsePart<DynamicConfig> && BeaconResponsePart<ZazozaVozivConfig> &&
              BeaconResponsePart<RageTapConfig> &&
              BeaconResponsePart<ReplayAgentZazozaVozivConfig>);

ConfigurationResult<BeaconResponseV3> BeaconResponseV3::sanitizedFrom(std::string_view data,
                                                                      SanitizationOption) {
  return detail::sanitizedDocument<BeaconResponseV3>(
      data, [](const platform::Value& value) { return ConfigSanitizerV3::sanitize(value); });
}

// textOf() is a view into the bytes, not a copy; they need to live just until this call returns.
ConfigurationResult<BeaconResponseV3> BeaconResponseV3::sanitizedFrom(const platform::Bytes& data,
                                                                      SanitizationOption option) {
  return sanitizedFrom(detail::textOf(data), option);
}

ConfigurationResult<BeaconResponseV3> BeaconResponseV3::from(std::string_view data) {
  return detail::plainDocument<BeaconResponseV3>(data);
}

// Both optional parts are set, so isFullConfig() is true, yet appId() is empty because the
// defaults name no application. Timestamp 0 makes a document with a positive timestamp count as
// newer.
BeaconResponseV3 BeaconResponseV3::basicResponse() {
  BeaconResponseV3 response;
  response.appConfig = AppConfig::defaultConfig();
  response.dynamicConfig = DynamicConfig::defaultConfig();
  response.zazozaVozivConfig = ZazozaVozivConfig::defaultConfig();
  response.timestamp = 0;
  return response;
}

// The copy keeps its own timestamp and other parts; neither source document changes.
BeaconResponseV3 BeaconResponseV3::withDynamicConfig(const BeaconResponseV3& other) const {
  BeaconResponseV3 copy = *this;
  copy.dynamicConfig = other.dynamicConfig;
  return copy;
}

std::optional<platform::ValueDict> BeaconResponseV3::asDictionary() const {
  return detail::dictionaryOf(encodeConfiguration(*this));
}

// Empty both when the application part is absent and when that part has no id.
std::optional<std::string> BeaconResponseV3::appId() const {
  return appConfig ? appConfig->applicationId : std::nullopt;
}

std::string BeaconResponseV3::description() const {
  return detail::describe("BeaconResponseV3", encodeConfiguration(*this));
}

}  // namespace qvx

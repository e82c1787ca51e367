#include "agent/ios-core/Configuration/beacon_response_v3.h"

namespace qvx {

namespace detail = beacon_response_detail;

static_assert(BeaconResponsePart<AppConfig> && BeaconResponsePart<ReplayAgentAppConfig> &&
              BeaconResponsePart<DynamicConfig> && BeaconResponsePart<ZazozaVozivConfig> &&
              BeaconResponsePart<RageTapConfig> &&
              BeaconResponsePart<ReplayAgentZazozaVozivConfig>);

ConfigurationResult<BeaconResponseV3> BeaconResponseV3::sanitizedFrom(std::string_view data,
                                                                      SanitizationOption) {
  auto parsed = detail::parse(data);
  if (!parsed) return parsed.error();
  auto sanitized = ConfigSanitizerV3::sanitize(parsed.value());
  if (!sanitized) return sanitized.error();
  auto written = detail::roundTrip(sanitized.value());
  if (!written) return written.error();
  return decodeConfiguration<BeaconResponseV3>(written.value());
}

ConfigurationResult<BeaconResponseV3> BeaconResponseV3::sanitizedFrom(const platform::Bytes& data,
                                                                      SanitizationOption option) {
  return sanitizedFrom(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), option);
}

ConfigurationResult<BeaconResponseV3> BeaconResponseV3::from(std::string_view data) {
  auto parsed = detail::parse(data);
  if (!parsed) return parsed.error();
  return decodeConfiguration<BeaconResponseV3>(parsed.value());
}

BeaconResponseV3 BeaconResponseV3::basicResponse() {
  BeaconResponseV3 response;
  response.appConfig = AppConfig::defaultConfig();
  response.dynamicConfig = DynamicConfig::defaultConfig();
  response.zazozaVozivConfig = ZazozaVozivConfig::defaultConfig();
  response.timestamp = 0;
  return response;
}

BeaconResponseV3 BeaconResponseV3::withDynamicConfig(const BeaconResponseV3& other) const {
  BeaconResponseV3 copy = *this;
  copy.dynamicConfig = other.dynamicConfig;
  return copy;
}

std::optional<platform::ValueDict> BeaconResponseV3::asDictionary() const {
  return detail::dictionaryOf(encodeConfiguration(*this));
}

std::optional<std::string> BeaconResponseV3::appId() const {
  return appConfig ? appConfig->applicationId : std::nullopt;
}

std::string BeaconResponseV3::description() const {
  return detail::describe("BeaconResponseV3", encodeConfiguration(*this));
}

}  // namespace qvx

/*
 * Builds version 4 documents from bytes or from defaults and derives other documents from them.
 * Parsing and decoding go through the shared detail helpers, with ConfigSanitizerV4 in between
 * when an option is given. The derived documents are copies, so the source is never changed, and
 * the dictionary and description both start from encodeConfiguration.
 */
#include "agent/ios-core/Configuration/beacon_response_v4.h"

namespace qvx {

namespace detail = beacon_response_detail;

static_assert(BeaconResponsePart<EnvironmentConfig> && BeaconResponsePart<AppConfigV4> &&
              BeaconResponsePart<DynamicConfigBPv4>);

ConfigurationResult<BeaconResponseV4> BeaconResponseV4::sanitizedFrom(std::string_view data,
                                                                      SanitizationOption option) {
  return detail::sanitizedDocument<BeaconResponseV4>(data, [option](const platform::Value& value) {
    return ConfigSanitizerV4::sanitize(value, option);
  });
}

ConfigurationResult<BeaconResponseV4> BeaconResponseV4::sanitizedFrom(const platform::Bytes& data,
                                                                      SanitizationOption option) {
  return sanitizedFrom(detail::textOf(data), option);
}

ConfigurationResult<BeaconResponseV4> BeaconResponseV4::from(std::string_view data) {
  return detail::plainDocument<BeaconResponseV4>(data);
}

BeaconResponseV4 BeaconResponseV4::basicResponse() {
  BeaconResponseV4 response;
  response.environmentConfig = EnvironmentConfig::defaultConfig();
  response.appConfig = AppConfigV4::defaultConfig();
  response.dynamicConfig = DynamicConfigBPv4::defaultConfig();
  response.revision = 0;
  return response;
}

// The revision stays that of this document: revision 5 merged with a document of revision 9 still
// says 5, so a later comparison sees the age of the settings that were kept.
BeaconResponseV4 BeaconResponseV4::withDynamicConfig(const BeaconResponseV4& other) const {
  BeaconResponseV4 copy = *this;
  copy.dynamicConfig = other.dynamicConfig;
  return copy;
}

std::optional<BeaconResponseV3> BeaconResponseV4::v3Config() const {
  if (!dynamicConfig.bp3Config) return std::nullopt;
  BeaconResponseV3 v3;
  // A missing outer part and a missing nested "bp3Config" both end as an empty field, so only the
  // dynamic part decides whether there is a version 3 document.
  v3.appConfig = appConfig ? appConfig->bp3Config : std::nullopt;
  v3.dynamicConfig = *dynamicConfig.bp3Config;
  v3.zazozaVozivConfig = environmentConfig ? environmentConfig->bp3Config : std::nullopt;
  v3.timestamp = revision;
  return v3;
}

std::optional<platform::ValueDict> BeaconResponseV4::asDictionary() const {
  return detail::dictionaryOf(encodeConfiguration(*this));
}

std::optional<std::string> BeaconResponseV4::appId() const {
  return appConfig ? appConfig->applicationId : std::nullopt;
}

std::string BeaconResponseV4::description() const {
  return detail::describe("BeaconResponseV4", encodeConfiguration(*this));
}

}  // namespace qvx

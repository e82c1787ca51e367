#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ios-core/Configuration/beacon_response_v3.h"

namespace qvx {

// Settings of the monitoring environment.
struct EnvironmentConfig {
  int64_t maxBeaconSizeKib = 1024;
  int64_t maxEventSizeKib = 256;
  std::optional<std::string> tracestateKeyPrefix;
  std::optional<std::string> environmentId;
  std::optional<bool> rum2gEnabled;
  std::optional<bool> rum3gIDsEnabled;
  std::optional<ZazozaVozivConfig> bp3Config;

  static EnvironmentConfig defaultConfig() {
    EnvironmentConfig config;
    config.rum2gEnabled = true;
    config.rum3gIDsEnabled = false;
    config.bp3Config = ZazozaVozivConfig::defaultConfig();
    return config;
  }
  bool operator==(const EnvironmentConfig&) const = default;
  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit("maxBeaconSizeKib", self.maxBeaconSizeKib);
    visit("maxEventSizeKib", self.maxEventSizeKib);
    visit("tracestateKeyPrefix", self.tracestateKeyPrefix);
    visit("environmentId", self.environmentId);
    visit("rum2gEnabled", self.rum2gEnabled);
    visit("rum3gIDsEnabled", self.rum3gIDsEnabled);
    visit("bp3Config", self.bp3Config);
  }
};

// Settings of the application for the event pipeline, with the version 3 ones in "bp3Config".
struct AppConfigV4 {
  bool capture = true;
  std::optional<std::string> applicationId;
  int64_t maxBeaconSizeKib = 1024;
  int64_t maxEventSizeKib = 256;
  std::vector<std::string> userInteractionCapture;
  bool traceContext = true;
  std::optional<AppConfig> bp3Config;
  bool uaEnable = true;
  int64_t uaActivityEndDelayMs = 100;
  int64_t uaActivityValidationDelayMs = 100;
  int64_t uaMaxDurationMs = 50000;
  std::optional<bool> rum2gEnabled;
  std::optional<bool> rum3gIDsEnabled;

  static AppConfigV4 defaultConfig() {
    AppConfigV4 config;
    config.bp3Config = AppConfig::defaultConfig();
    config.rum2gEnabled = true;
    config.rum3gIDsEnabled = false;
    return config;
  }
  bool operator==(const AppConfigV4&) const = default;
  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit("capture", self.capture);
    visit("applicationId", self.applicationId);
    visit("maxBeaconSizeKib", self.maxBeaconSizeKib);
    visit("maxEventSizeKib", self.maxEventSizeKib);
    visit("userInteractionCapture", self.userInteractionCapture);
    visit("traceContext", self.traceContext);
    visit("bp3Config", self.bp3Config);
    visit("uaEnable", self.uaEnable);
    visit("uaActivityEndDelayMs", self.uaActivityEndDelayMs);
    visit("uaActivityValidationDelayMs", self.uaActivityValidationDelayMs);
    visit("uaMaxDurationMs", self.uaMaxDurationMs);
    visit("rum2gEnabled", self.rum2gEnabled);
    visit("rum3gIDsEnabled", self.rum3gIDsEnabled);
  }
};

// The agent's state ("enabled", "disabled", "priority=high") and the version 3 dynamic part.
struct DynamicConfigBPv4 {
  std::string state = "enabled";
  std::optional<DynamicConfig> bp3Config;

  static DynamicConfigBPv4 defaultConfig() {
    DynamicConfigBPv4 config;
    config.bp3Config = DynamicConfig::defaultConfig();
    return config;
  }
  bool operator==(const DynamicConfigBPv4&) const = default;
  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit("state", self.state);
    visit("bp3Config", self.bp3Config);
  }
};

// A configuration document of protocol version 4: the settings of the event pipeline, carrying the
// version 3 parts under "bp3Config" of its application, environment and dynamic parts.
struct BeaconResponseV4 final : BeaconResponse {
  std::optional<int64_t> errorCode;
  std::optional<std::string> errorReason;
  std::optional<EnvironmentConfig> environmentConfig;
  std::optional<AppConfigV4> appConfig;
  DynamicConfigBPv4 dynamicConfig;
  // A larger value is a newer document.
  std::optional<double> revision;

  // Field by field, in declaration order.
  bool operator==(const BeaconResponseV4& other) const {
    return errorCode == other.errorCode && errorReason == other.errorReason &&
           environmentConfig == other.environmentConfig && appConfig == other.appConfig &&
           dynamicConfig == other.dynamicConfig && revision == other.revision;
  }
  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit("errorCode", self.errorCode);
    visit("errorReason", self.errorReason);
    visit("environmentConfig", self.environmentConfig);
    visit("appConfig", self.appConfig);
    visit("dynamicConfig", self.dynamicConfig);
    visit("revision", self.revision);
  }

  // Parses the bytes, repairs them with the version 4 sanitiser under the option and decodes the
  // result.
  static ConfigurationResult<BeaconResponseV4> sanitizedFrom(std::string_view data,
                                                             SanitizationOption option);
  static ConfigurationResult<BeaconResponseV4> sanitizedFrom(const platform::Bytes& data,
                                                             SanitizationOption option);
  static ConfigurationResult<BeaconResponseV4> from(std::string_view data);
  static BeaconResponseV4 basicResponse();

  // This document with the other one's dynamic part.
  BeaconResponseV4 withDynamicConfig(const BeaconResponseV4& other) const;
  // The version 3 document made of the "bp3Config" parts and the revision as its time stamp;
  // nothing when the dynamic part has no "bp3Config".
  std::optional<BeaconResponseV3> v3Config() const;

  std::optional<platform::ValueDict> asDictionary() const override;
  bool isFullConfig() const override { return appConfig && environmentConfig; }
  std::optional<double> timestampValue() const override { return revision; }
  std::optional<std::string> appId() const override;
  bool isV4() const override { return true; }
  std::string description() const override;
  std::unique_ptr<BeaconResponse> clone() const override {
    return std::make_unique<BeaconResponseV4>(*this);
  }
};

}  // namespace qvx

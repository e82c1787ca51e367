#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/ios-core/Configuration/beacon_response.h"
#include "agent/ios-core/Configuration/config_sanitizer.h"
#include "agent/ios-core/Configuration/configuration_coding.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// The parts of a version 3 configuration document. Fields are named as their JSON keys and listed
// to visitFields in declaration order; decoding never fills in a default.

// Session-replay settings of the application ("appConfig.replayConfig").
struct ReplayAgentAppConfig {
  bool capture = false;
  int64_t imageRetentionTimeInMinutes = 1440;
  bool isFMSRConfig = false;
  bool crashesEnabled = false;
  int64_t trafficControlPercentage = 0;

  static ReplayAgentAppConfig defaultConfig() { return {}; }
  bool operator==(const ReplayAgentAppConfig&) const = default;
  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit("capture", self.capture);
    visit("imageRetentionTimeInMinutes", self.imageRetentionTimeInMinutes);
    visit("isFMSRConfig", self.isFMSRConfig);
    visit("crashesEnabled", self.crashesEnabled);
    visit("trafficControlPercentage", self.trafficControlPercentage);
  }
};

// Settings of the application; also the "bp3Config" of a version 4 application part.
struct AppConfig {
  bool capture = true;
  int64_t trafficControlPercentage = 100;
  std::optional<std::string> applicationId;
  std::optional<ReplayAgentAppConfig> replayConfig;
  std::optional<bool> gen3Enabled;

  static AppConfig defaultConfig() {
    AppConfig config;
    config.replayConfig = ReplayAgentAppConfig::defaultConfig();
    config.gen3Enabled = false;
    return config;
  }
  bool operator==(const AppConfig&) const = default;
  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit("capture", self.capture);
    visit("trafficControlPercentage", self.trafficControlPercentage);
    visit("applicationId", self.applicationId);
    visit("replayConfig", self.replayConfig);
    visit("gen3Enabled", self.gen3Enabled);
  }
};

// Server assignment and status; the part that every answer carries. Also the "bp3Config" of a
// version 4 dynamic part.
struct DynamicConfig {
  int64_t multiplicity = 1;
  int64_t serverId = 1;
  std::optional<std::string> status;
  bool switchServer = false;

  static DynamicConfig defaultConfig() {
    DynamicConfig config;
    config.status = "OK";
    return config;
  }
  bool operator==(const DynamicConfig&) const = default;
  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit("multiplicity", self.multiplicity);
    visit("serverId", self.serverId);
    visit("status", self.status);
    visit("switchServer", self.switchServer);
  }
};

// Thresholds of rage-tap detection ("zazozaVozivConfig.rageTapConfig").
struct RageTapConfig {
  int64_t tapDuration = 100;
  int64_t dispersionRadius = 100;
  int64_t timespanDifference = 300;
  int64_t minimumNumberOfTaps = 3;

  static RageTapConfig defaultConfig() { return {}; }
  bool operator==(const RageTapConfig&) const = default;
  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit("tapDuration", self.tapDuration);
    visit("dispersionRadius", self.dispersionRadius);
    visit("timespanDifference", self.timespanDifference);
    visit("minimumNumberOfTaps", self.minimumNumberOfTaps);
  }
};

// Settings of the session-replay agent ("zazozaVozivConfig.replayConfig").
struct ReplayAgentZazozaVozivConfig {
  int64_t protocolVersion = 1;
  bool selfmonitoring = false;
  std::optional<std::string> crossPlatformPreviewRecordingAlgorithm;

  static ReplayAgentZazozaVozivConfig defaultConfig() { return {}; }
  bool operator==(const ReplayAgentZazozaVozivConfig&) const = default;
  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit("protocolVersion", self.protocolVersion);
    visit("selfmonitoring", self.selfmonitoring);
    visit("crossPlatformPreviewRecordingAlgorithm", self.crossPlatformPreviewRecordingAlgorithm);
  }
};

// Limits and intervals of the agent; also the "bp3Config" of a version 4 environment part.
struct ZazozaVozivConfig {
  bool selfmonitoring = true;
  int64_t maxEventsPerSession = 200;
  int64_t maxSessionDurationMins = 360;
  int64_t sendIntervalSec = 120;
  int64_t sessionTimeoutSec = 600;
  int64_t maxBeaconSizeKb = 150;
  int64_t visitStoreVersion = 2;
  int64_t maxCachedCrashesCount = 0;
  std::optional<RageTapConfig> rageTapConfig;
  std::optional<ReplayAgentZazozaVozivConfig> replayConfig;

  static ZazozaVozivConfig defaultConfig() {
    ZazozaVozivConfig config;
    config.rageTapConfig = RageTapConfig::defaultConfig();
    config.replayConfig = ReplayAgentZazozaVozivConfig::defaultConfig();
    return config;
  }
  bool operator==(const ZazozaVozivConfig&) const = default;
  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit("selfmonitoring", self.selfmonitoring);
    visit("maxEventsPerSession", self.maxEventsPerSession);
    visit("maxSessionDurationMins", self.maxSessionDurationMins);
    visit("sendIntervalSec", self.sendIntervalSec);
    visit("sessionTimeoutSec", self.sessionTimeoutSec);
    visit("maxBeaconSizeKb", self.maxBeaconSizeKb);
    visit("visitStoreVersion", self.visitStoreVersion);
    visit("maxCachedCrashesCount", self.maxCachedCrashesCount);
    visit("rageTapConfig", self.rageTapConfig);
    visit("replayConfig", self.replayConfig);
  }
};

// A configuration document of protocol version 3: the settings of the classic pipeline.
struct BeaconResponseV3 final : BeaconResponse {
  std::optional<AppConfig> appConfig;
  DynamicConfig dynamicConfig;
  std::optional<ZazozaVozivConfig> zazozaVozivConfig;
  // A larger value is a newer document.
  std::optional<double> timestamp;

  // Field by field, in declaration order.
  bool operator==(const BeaconResponseV3& other) const {
    return appConfig == other.appConfig && dynamicConfig == other.dynamicConfig &&
           zazozaVozivConfig == other.zazozaVozivConfig && timestamp == other.timestamp;
  }
  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit("appConfig", self.appConfig);
    visit("dynamicConfig", self.dynamicConfig);
    visit("zazozaVozivConfig", self.zazozaVozivConfig);
    visit("timestamp", self.timestamp);
  }

  // Parses the bytes, repairs them with the version 3 sanitiser and decodes the result. The option
  // makes no difference to version 3 documents.
  static ConfigurationResult<BeaconResponseV3> sanitizedFrom(std::string_view data,
                                                             SanitizationOption option);
  static ConfigurationResult<BeaconResponseV3> sanitizedFrom(const platform::Bytes& data,
                                                             SanitizationOption option);
  // Parses and decodes the bytes as they are.
  static ConfigurationResult<BeaconResponseV3> from(std::string_view data);
  // The default document.
  static BeaconResponseV3 basicResponse();

  // This document with the other one's dynamic part.
  BeaconResponseV3 withDynamicConfig(const BeaconResponseV3& other) const;

  std::optional<platform::ValueDict> asDictionary() const override;
  bool isFullConfig() const override { return appConfig && zazozaVozivConfig; }
  std::optional<double> timestampValue() const override { return timestamp; }
  std::optional<std::string> appId() const override;
  bool isV4() const override { return false; }
  std::string description() const override;
  std::unique_ptr<BeaconResponse> clone() const override {
    return std::make_unique<BeaconResponseV3>(*this);
  }
};

}  // namespace qvx

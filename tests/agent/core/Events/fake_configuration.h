/*
 * Stands in for the configuration store with fixed answers and public fields, which a test sets
 * before the code under test reads them. Writing and resetting do nothing, so the fields change
 * only when a test changes them.
 */
#pragma once

#include <memory>
#include <optional>

#include "agent/ios-core/Configuration/beacon_response_v3.h"
#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"

namespace qvx {

// Stored configurations and the event-pipeline switch, as the payload builder reads them.
class FakeConfiguration final : public ConfigurationManageable, public Gen3ConfigProvider {
 public:
  // The null result means that there is no merged configuration to use; the response passed in is
  // ignored.
  std::unique_ptr<BeaconResponse> process(const BeaconResponse&) override { return nullptr; }
  void persist(const BeaconResponse&) override {}
  void removeConfigV3() override {}
  void removeConfigV4() override {}
  void resetConfigToDefault() override {}
  std::optional<BeaconResponseV3> readConfigV3() const override { return v3; }
  std::optional<BeaconResponseV4> readConfigV4() const override { return v4; }
  bool didChangeEnvironment() const override { return false; }
  bool captureOn() const override { return true; }
  bool gen3Enabled() const override { return gen3; }
  bool rum3gIDsEnabled() const override { return false; }
  bool isTouchUserInteractionEnabled() const override { return false; }
  bool isRotationUserInteractionEnabled() const override { return false; }
  bool isGestureUserInteractionEnabled() const override { return false; }

  // The event pipeline on, with a version 4 document of these limits.
  void limitKib(std::int64_t beaconKib, std::int64_t eventKib = 256) {
    gen3 = true;
    // Starting from a fresh document discards the limits of an earlier call. The app configuration
    // has to be filled in before its two limits can be set; v3 is left as it was.
    v4 = BeaconResponseV4();
    v4->appConfig = AppConfigV4::defaultConfig();
    v4->appConfig->maxBeaconSizeKib = beaconKib;
    v4->appConfig->maxEventSizeKib = eventKib;
  }

  // Off and without documents until a test sets them or calls limitKib.
  bool gen3 = false;
  std::optional<BeaconResponseV3> v3;
  std::optional<BeaconResponseV4> v4;
};

}  // namespace qvx

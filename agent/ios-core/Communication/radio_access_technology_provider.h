#pragma once

#include "agent/ios-core/Contracts/radio_access_technology_provider_protocol.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "platform/network/network_reachability.h"

namespace qvx {

// Reads the device's radio access technology on its own queue (none on the simulated device).
class RadioAccessTechnologyProvider final : public RadioAccessTechnologyProviderProtocol {
 public:
  static constexpr const char* kQueueLabel = "com.quorvane.radioaccesstechnologyprovider.queue";

  RadioAccessTechnologyProvider() : synchronizerQueue_(Dispatching::serial(kQueueLabel)) {}

  std::optional<std::string> fetchRadioAccessTechnology() override {
    return synchronizerQueue_.syncReturning([]() -> std::optional<std::string> { return platform::currentRadioAccessTechnology(); });
  }

 private:
  Dispatching synchronizerQueue_;
};

}  // namespace qvx

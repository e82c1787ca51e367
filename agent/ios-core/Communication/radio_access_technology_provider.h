#pragma once

#include "agent/ios-core/Communication/radio_access_technology_provider_protocol.h"
#include "agent/ios-core/Dispatching/dispatching.h"

namespace qvx {

// The simulated device has no cellular radio: the provider answers nothing.
class RadioAccessTechnologyProvider final : public RadioAccessTechnologyProviderProtocol {
 public:
  static constexpr const char* kQueueLabel = "com.quorvane.radioaccesstechnologyprovider.queue";

  RadioAccessTechnologyProvider() : synchronizerQueue_(Dispatching::serial(kQueueLabel)) {}

  std::optional<std::string> fetchRadioAccessTechnology() override {
    return synchronizerQueue_.syncReturning([]() -> std::optional<std::string> { return {}; });
  }

 private:
  Dispatching synchronizerQueue_;
};

}  // namespace qvx

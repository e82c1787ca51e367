#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/ios-core/Assembly/service_slot.h"

namespace platform {
class NSError;
class NSException;
}  // namespace platform

namespace qvx {

// The event pipeline's entry for the classic core's errors: each call builds an error event and
// schedules it through the communication manager. Provided by the event pipeline, found through
// `BeaconEventLegacyAPI::shared()` (null while the pipeline is not there).
class BeaconEventLegacyAPI {
 public:
  virtual ~BeaconEventLegacyAPI() = default;
  virtual void sendErrorEventObjc(const std::optional<std::string>& name, int64_t errorCode) = 0;
  virtual void sendErrorEventObjc(const std::optional<std::string>& name,
                                  const platform::NSException& exception) = 0;
  virtual void sendErrorEventObjc(const std::optional<std::string>& name,
                                  const platform::NSError& error) = 0;

  static std::shared_ptr<BeaconEventLegacyAPI> shared() {
    return ServiceSlot<BeaconEventLegacyAPI>::get();
  }
};

}  // namespace qvx

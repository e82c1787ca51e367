#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"

namespace qvx::replay {

// What registers for configuration changes (the local storage manager). The changes are not
// announced to it: readers see the new values on their next read of the tracking configuration.
class CurrentConfigurationDelegateProtocol {
 public:
  virtual ~CurrentConfigurationDelegateProtocol() = default;
};

// The tracking configuration in use (never replaced) and the registered delegates, held strongly
// in registration order.
class CurrentConfiguration {
 public:
  explicit CurrentConfiguration(std::shared_ptr<TrackingConfiguration> trackingConfiguration)
      : trackingConfiguration_(std::move(trackingConfiguration)) {}

  const std::shared_ptr<TrackingConfiguration>& trackingConfiguration() const {
    return trackingConfiguration_;
  }

  void addDelegate(std::shared_ptr<CurrentConfigurationDelegateProtocol> delegate) {
    std::lock_guard guard(lock_);
    delegates_.push_back(std::move(delegate));
  }
  std::vector<std::shared_ptr<CurrentConfigurationDelegateProtocol>> delegates() const {
    std::lock_guard guard(lock_);
    return delegates_;
  }

 private:
  const std::shared_ptr<TrackingConfiguration> trackingConfiguration_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<CurrentConfigurationDelegateProtocol>> delegates_;
};

}  // namespace qvx::replay

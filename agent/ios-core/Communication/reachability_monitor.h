#pragma once

#include <memory>
#include <mutex>

#include "platform/network/network_reachability.h"

namespace qvx {

// Whether the device has a usable network.
class Reachability {
 public:
  virtual ~Reachability() = default;
  // Connected (as isConnectedToAnyNetwork) and not over the cellular radio.
  virtual bool isConnectedToWifiNetwork() = 0;
  virtual bool isConnectedToAnyNetwork() = 0;
};

// Asks the default route's reachability afresh at every call. The reference is made once, on the
// first question from any thread; when it cannot be made every answer is false for good.
class ReachabilityMonitor final : public Reachability {
 public:
  bool isConnectedToWifiNetwork() override;
  bool isConnectedToAnyNetwork() override;

 private:
  // The current flags; none without a reference or when the read fails.
  std::optional<std::uint32_t> currentFlags();

  std::once_flag created_;
  std::shared_ptr<platform::NetworkReachability> defaultRouteReachability_;
};

}  // namespace qvx

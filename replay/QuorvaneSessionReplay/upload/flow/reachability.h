#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "replay/QuorvaneSessionReplay/vocabulary/model/transmission_mode.h"

namespace platform {
class NetworkReachability;
}

namespace qvx::replay {

// Tells whether the network the upload needs is reachable: one synchronous read of the default
// route's flags per question, nothing scheduled, no change callback. The route's reference is made
// on first use and kept for the object's life; when it cannot be made, it is not tried again and
// every question answers false, as does a failed read of the flags.
class Reachability {
 public:
  Reachability() = default;
  virtual ~Reachability() = default;

  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // The reference of the default route (0.0.0.0); none when the platform refused to make it.
  std::shared_ptr<platform::NetworkReachability> defaultRouteReachability();

  // Reachable over a route that is not cellular, without setting up a connection first.
  virtual bool isConnectedToWifiNetwork();
  // Reachable without setting up a connection first.
  virtual bool isConnectedToAnyNetwork();

  // Whether the network fits the app's choice for screenshot uploads: any reachable network for
  // anyNetwork, a reachable non-cellular one for wifiOnly.
  bool matches(TransmissionMode mode);

 private:
  // Of `mask`, only Reachable is set; false without a reference or when the read fails.
  bool onlyReachableOf(std::uint32_t mask);

  std::once_flag made_;
  std::shared_ptr<platform::NetworkReachability> defaultRouteReachability_;
};

}  // namespace qvx::replay

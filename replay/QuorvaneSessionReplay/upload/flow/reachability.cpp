/*
 * Answers whether a usable network exists by reading the flags of one lazily made default-route
 * reference and comparing them under a mask that differs per question.
 */
#include "replay/QuorvaneSessionReplay/upload/flow/reachability.h"

#include <cstdint>

#include "platform/network/network_reachability.h"

namespace qvx::replay {

std::shared_ptr<platform::NetworkReachability> Reachability::defaultRouteReachability() {
  // Concurrent first callers wait here until the reference is made, so the read below needs no
  // lock.
  std::call_once(made_, [this] {
    defaultRouteReachability_ =
        platform::SCNetworkReachabilityCreateWithAddress(platform::SocketAddressIPv4{});
  });
  return defaultRouteReachability_;
}

bool Reachability::onlyReachableOf(std::uint32_t mask) {
  const auto reference = defaultRouteReachability();
  if (!reference) return false;
  std::uint32_t flags = 0;
  if (!platform::SCNetworkReachabilityGetFlags(*reference, &flags)) return false;
  // Masked bits other than Reachable must be clear, and bits outside the mask are ignored.
  // Reachable with IsWWAN passes for any network, whose mask lacks IsWWAN, but fails for Wi-Fi.
  return (flags & mask) == platform::kSCNetworkReachabilityFlagsReachable;
}

bool Reachability::isConnectedToWifiNetwork() {
  return onlyReachableOf(platform::kSCNetworkReachabilityFlagsReachable |
                         platform::kSCNetworkReachabilityFlagsConnectionRequired |
                         platform::kSCNetworkReachabilityFlagsIsWWAN);
}

bool Reachability::isConnectedToAnyNetwork() {
  return onlyReachableOf(platform::kSCNetworkReachabilityFlagsReachable |
                         platform::kSCNetworkReachabilityFlagsConnectionRequired);
}

bool Reachability::matches(TransmissionMode mode) {
  return mode == TransmissionMode::wifiOnly ? isConnectedToWifiNetwork()
                                            : isConnectedToAnyNetwork();
}

}  // namespace qvx::replay

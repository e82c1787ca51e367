#include "agent/ios-core/Communication/reachability_monitor.h"

namespace qvx {

std::optional<std::uint32_t> ReachabilityMonitor::currentFlags() {
  std::call_once(created_, [this] {
    defaultRouteReachability_ =
        platform::SCNetworkReachabilityCreateWithAddress(platform::SocketAddressIPv4{});
  });
  if (!defaultRouteReachability_) return std::nullopt;
  std::uint32_t flags = 0;
  if (!platform::SCNetworkReachabilityGetFlags(*defaultRouteReachability_, &flags)) {
    return std::nullopt;
  }
  return flags;
}

bool ReachabilityMonitor::isConnectedToAnyNetwork() {
  const auto flags = currentFlags();
  constexpr std::uint32_t mask = platform::kSCNetworkReachabilityFlagsReachable |
                                 platform::kSCNetworkReachabilityFlagsConnectionRequired;
  return flags && (*flags & mask) == platform::kSCNetworkReachabilityFlagsReachable;
}

bool ReachabilityMonitor::isConnectedToWifiNetwork() {
  const auto flags = currentFlags();
  return flags && (*flags & platform::kSCNetworkReachabilityFlagsReachable) != 0 &&
         (*flags & platform::kSCNetworkReachabilityFlagsIsWWAN) == 0;
}

}  // namespace qvx

/*
 * Both questions are answered from one fresh read of the flags: currentFlags() fetches them and
 * reachable() judges them. The Wi-Fi question also needs the cellular bit to be clear, and a
 * failed read counts as not connected.
 */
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

namespace {

bool reachable(std::uint32_t flags) {
  // Two conditions in one comparison: Reachable set and ConnectionRequired clear. With both bits
  // set, the masked value still holds ConnectionRequired and the test fails.
  constexpr std::uint32_t mask = platform::kSCNetworkReachabilityFlagsReachable |
                                 platform::kSCNetworkReachabilityFlagsConnectionRequired;
  return (flags & mask) == platform::kSCNetworkReachabilityFlagsReachable;
}

}  // namespace

bool ReachabilityMonitor::isConnectedToAnyNetwork() {
  const auto flags = currentFlags();
  return flags && reachable(*flags);
}

bool ReachabilityMonitor::isConnectedToWifiNetwork() {
  const auto flags = currentFlags();
  return flags && reachable(*flags) && (*flags & platform::kSCNetworkReachabilityFlagsIsWWAN) == 0;
}

}  // namespace qvx

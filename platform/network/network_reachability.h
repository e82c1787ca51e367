#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// Reachability flags of a route.
inline constexpr std::uint32_t kSCNetworkReachabilityFlagsReachable = 2;
inline constexpr std::uint32_t kSCNetworkReachabilityFlagsConnectionRequired = 4;
inline constexpr std::uint32_t kSCNetworkReachabilityFlagsIsWWAN = 0x40000;

// An IPv4 socket address as the reachability functions take it: length, family, port, address
// (0.0.0.0 stands for the default route).
struct SocketAddressIPv4 {
  std::uint8_t length = 16;
  std::uint8_t family = 2;
  std::uint16_t port = 0;
  std::uint32_t address = 0;
};

// A reachability reference for one address. Its flags come from the simulated device's network
// state, never from the host's routes: a build machine may be offline while the peer it talks to
// is on 127.0.0.1.
class NetworkReachability {
 public:
  explicit NetworkReachability(SocketAddressIPv4 address) : address_(address) {}
  const SocketAddressIPv4& address() const { return address_; }

 private:
  SocketAddressIPv4 address_;
};

// A new reference, or none when the simulated network refuses to make one.
std::shared_ptr<NetworkReachability> SCNetworkReachabilityCreateWithAddress(
    const SocketAddressIPv4& address);
// Reads the current flags; false when the read fails (flags unchanged then).
bool SCNetworkReachabilityGetFlags(const NetworkReachability& reachability, std::uint32_t* flags);

// The cellular radio access technology: none, the simulated device has no cellular radio.
std::optional<std::string> currentRadioAccessTechnology();

// The simulated device's network: reachable by default. Any thread.
struct SimulatedNetwork {
  static void setFlags(std::uint32_t flags);
  static std::uint32_t flags();
  // Makes SCNetworkReachabilityCreateWithAddress answer none.
  static void setCreationFails(bool fails);
  // Makes SCNetworkReachabilityGetFlags fail.
  static void setReadFails(bool fails);
  // References made so far (failed attempts included).
  static int creationCount();
  // Reachable, nothing failing, no creations counted.
  static void reset();
};

}  // namespace platform

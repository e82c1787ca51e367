/*
 * Stands in for the system's reachability calls with one process-wide set of simulated values. The
 * SimulatedNetwork setters write those values, and the create and read functions consult them at
 * each call, so a change also shows through references made earlier. The address kept in a
 * reference plays no part in the flags read.
 */
#include "platform/network/network_reachability.h"

#include <atomic>

namespace platform {
namespace {

struct State {
  std::atomic<std::uint32_t> flags{kSCNetworkReachabilityFlagsReachable};
  std::atomic<bool> creationFails{false};
  std::atomic<bool> readFails{false};
  std::atomic<int> creations{0};
};

State& state() {
  // Allocated once and never deleted, so calls made while static objects are being destroyed still
  // find it.
  static State* const s = new State();
  return *s;
}

}  // namespace

std::shared_ptr<NetworkReachability> SCNetworkReachabilityCreateWithAddress(
    const SocketAddressIPv4& address) {
  state().creations.fetch_add(1);
  if (state().creationFails.load()) return nullptr;
  return std::make_shared<NetworkReachability>(address);
}

bool SCNetworkReachabilityGetFlags(const NetworkReachability&, std::uint32_t* flags) {
  // A null `flags` counts as a failed read.
  if (flags == nullptr || state().readFails.load()) return false;
  *flags = state().flags.load();
  return true;
}

std::optional<std::string> currentRadioAccessTechnology() { return std::nullopt; }

void SimulatedNetwork::setFlags(std::uint32_t flags) { state().flags.store(flags); }
std::uint32_t SimulatedNetwork::flags() { return state().flags.load(); }
void SimulatedNetwork::setCreationFails(bool fails) { state().creationFails.store(fails); }
void SimulatedNetwork::setReadFails(bool fails) { state().readFails.store(fails); }
int SimulatedNetwork::creationCount() { return state().creations.load(); }

void SimulatedNetwork::reset() {
  setFlags(kSCNetworkReachabilityFlagsReachable);
  setCreationFails(false);
  setReadFails(false);
  state().creations.store(0);
}

}  // namespace platform

/*
 * Holds the current network description and the connectivity listeners for use from several
 * threads. Two guards split the state: lock_ covers the protocol, interface type, connection type
 * and delegate, while queue_ covers the listener list. Getters return copies, so nothing guarded
 * is exposed by reference.
 */
#include "agent/ios-core/DeviceState/network_protocol_manager.h"

#include <utility>

namespace qvx {

NetworkProtocolManager::NetworkProtocolManager(
    std::shared_ptr<RadioAccessTechnologyProviderProtocol> radioAccessTechnologyProvider,
    Dispatching queue)
    : radioAccessTechnologyProvider_(std::move(radioAccessTechnologyProvider)),
      queue_(std::move(queue)) {}

std::string NetworkProtocolManager::networkProtocol() const {
  std::lock_guard guard(lock_);
  return networkProtocol_;
}

void NetworkProtocolManager::setNetworkProtocol(std::string value) {
  std::lock_guard guard(lock_);
  networkProtocol_ = std::move(value);
}

std::string NetworkProtocolManager::interfaceType() const {
  std::lock_guard guard(lock_);
  return interfaceType_;
}

void NetworkProtocolManager::setInterfaceType(std::string value) {
  std::lock_guard guard(lock_);
  interfaceType_ = std::move(value);
}

NetworkConnectionType NetworkProtocolManager::networkConnectionType() const {
  std::lock_guard guard(lock_);
  return networkConnectionType_;
}

std::shared_ptr<NetworkProtocolManagerDelegate> NetworkProtocolManager::delegate() const {
  std::lock_guard guard(lock_);
  // The delegate is held weakly, so this gives null once it is gone; otherwise the returned
  // pointer keeps it alive for the caller.
  return delegate_.lock();
}

void NetworkProtocolManager::setDelegate(
    const std::shared_ptr<NetworkProtocolManagerDelegate>& delegate) {
  std::lock_guard guard(lock_);
  delegate_ = delegate;
}

void NetworkProtocolManager::addConnectivityChangeListener(ConnectivityListener listener) {
  // Returns once the listener is added. Adding the same listener twice keeps two entries.
  queue_.sync([&] { connectivityListeners_.push_back(std::move(listener)); });
}

std::size_t NetworkProtocolManager::connectivityListenerCount() const {
  return queue_.syncReturning([&] { return connectivityListeners_.size(); });
}

std::vector<NetworkProtocolManager::ConnectivityListener>
NetworkProtocolManager::connectivityListeners() const {
  // Returns a snapshot, so the caller can go through it off the queue; listeners added later are
  // not in it.
  return queue_.syncReturning([&] { return connectivityListeners_; });
}

}  // namespace qvx

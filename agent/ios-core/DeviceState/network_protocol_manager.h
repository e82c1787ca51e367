#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/ios-core/Contracts/radio_access_technology_provider_protocol.h"
#include "agent/ios-core/DeviceState/network_connection_type.h"
#include "agent/ios-core/Dispatching/dispatching.h"

namespace qvx {

class NetworkProtocolManager;

class NetworkProtocolManagerDelegate {
 public:
  virtual ~NetworkProtocolManagerDelegate() = default;
  virtual void didUpdateNetworkConnectionType(NetworkProtocolManager& manager,
                                              NetworkConnectionType type) = 0;
};

// The device's network facts: protocol and interface texts (set by the classic core's device
// facts), the connection type and connectivity listeners. This build observes no network paths:
// subscribe() and unsubscribe() do nothing, the connection type stays `unknown` and neither the
// listeners nor the delegate are ever called.
class NetworkProtocolManager {
 public:
  static constexpr const char* kQueueLabel = "com.quorvane.nwpathmonitor.queue";
  using ConnectivityListener = std::function<void(bool connected)>;

  explicit NetworkProtocolManager(
      std::shared_ptr<RadioAccessTechnologyProviderProtocol> radioAccessTechnologyProvider,
      Dispatching queue = Dispatching::serial(kQueueLabel));

  // Both texts are read and written from any thread.
  std::string networkProtocol() const;
  void setNetworkProtocol(std::string value);
  std::string interfaceType() const;
  void setInterfaceType(std::string value);
  NetworkConnectionType networkConnectionType() const;

  std::shared_ptr<NetworkProtocolManagerDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<NetworkProtocolManagerDelegate>& delegate);

  // Appended on the manager's queue; there is no removal.
  void addConnectivityChangeListener(ConnectivityListener listener);
  std::size_t connectivityListenerCount() const;
  // A copy of the listeners (nothing here calls them; tests do).
  std::vector<ConnectivityListener> connectivityListeners() const;

  void subscribe() {}
  void unsubscribe() {}

 private:
  mutable std::mutex lock_;
  std::string networkProtocol_;
  std::string interfaceType_;
  NetworkConnectionType networkConnectionType_ = NetworkConnectionType::unknown;
  std::shared_ptr<RadioAccessTechnologyProviderProtocol> radioAccessTechnologyProvider_;
  Dispatching queue_;
  std::vector<ConnectivityListener> connectivityListeners_;  // on queue_ only
  std::weak_ptr<NetworkProtocolManagerDelegate> delegate_;
};

}  // namespace qvx

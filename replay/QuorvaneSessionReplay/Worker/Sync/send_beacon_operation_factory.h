#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class ApiConnectionProtocol;
class ConnectionFactoryProtocol;
class RetryManager;

// Makes the operations that send one beacon over the API connection.
// A placeholder: a later change fills in its operations.
class SendBeaconOperationFactory {
 public:
  SendBeaconOperationFactory(std::shared_ptr<ApiConnectionProtocol> apiConnection,
                             std::shared_ptr<RetryManager> retryManager,
                             std::shared_ptr<ConnectionFactoryProtocol> connectionFactory)
      : apiConnection_(std::move(apiConnection)),
        retryManager_(std::move(retryManager)),
        connectionFactory_(std::move(connectionFactory)) {}
  virtual ~SendBeaconOperationFactory() = default;

  SendBeaconOperationFactory(const SendBeaconOperationFactory&) = delete;
  SendBeaconOperationFactory& operator=(const SendBeaconOperationFactory&) = delete;

  const std::shared_ptr<ApiConnectionProtocol>& apiConnection() const { return apiConnection_; }
  const std::shared_ptr<RetryManager>& retryManager() const { return retryManager_; }
  const std::shared_ptr<ConnectionFactoryProtocol>& connectionFactory() const {
    return connectionFactory_;
  }

 private:
  std::shared_ptr<ApiConnectionProtocol> apiConnection_;
  std::shared_ptr<RetryManager> retryManager_;
  std::shared_ptr<ConnectionFactoryProtocol> connectionFactory_;
};

}  // namespace qvx::replay

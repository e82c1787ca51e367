#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class ApiConnectionProtocol;
class ConnectionFactoryProtocol;
class RetryManager;

// What the sending factories share: the connection their requests go over, the shared retry count
// and the factory of the requests. Neither copied nor moved.
class ApiConnectionHolder {
 public:
  virtual ~ApiConnectionHolder() = default;

  ApiConnectionHolder(const ApiConnectionHolder&) = delete;
  ApiConnectionHolder& operator=(const ApiConnectionHolder&) = delete;

  const std::shared_ptr<ApiConnectionProtocol>& apiConnection() const { return apiConnection_; }
  const std::shared_ptr<RetryManager>& retryManager() const { return retryManager_; }
  const std::shared_ptr<ConnectionFactoryProtocol>& connectionFactory() const {
    return connectionFactory_;
  }

 protected:
  ApiConnectionHolder(std::shared_ptr<ApiConnectionProtocol> apiConnection,
                      std::shared_ptr<RetryManager> retryManager,
                      std::shared_ptr<ConnectionFactoryProtocol> connectionFactory)
      : apiConnection_(std::move(apiConnection)),
        retryManager_(std::move(retryManager)),
        connectionFactory_(std::move(connectionFactory)) {}

 private:
  std::shared_ptr<ApiConnectionProtocol> apiConnection_;
  std::shared_ptr<RetryManager> retryManager_;
  std::shared_ptr<ConnectionFactoryProtocol> connectionFactory_;
};

}  // namespace qvx::replay

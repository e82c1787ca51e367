#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class ApiConnectionProtocol;
class ConnectionFactoryProtocol;
class RetryManager;

// The upload jobs the two sync factories work on.
class BeaconDataJob;
class ScreenshotJob;

// The base of the factories that upload stored jobs of one kind: the connection the jobs are sent
// over, the shared retry count and the factory of the upload requests. Set first by every
// subclass constructor.
template <class Job>
class SyncOperationFactory {
 public:
  SyncOperationFactory(std::shared_ptr<ApiConnectionProtocol> apiConnection,
                       std::shared_ptr<RetryManager> retryManager,
                       std::shared_ptr<ConnectionFactoryProtocol> connectionFactory)
      : apiConnection_(std::move(apiConnection)),
        retryManager_(std::move(retryManager)),
        connectionFactory_(std::move(connectionFactory)) {}
  virtual ~SyncOperationFactory() = default;

  SyncOperationFactory(const SyncOperationFactory&) = delete;
  SyncOperationFactory& operator=(const SyncOperationFactory&) = delete;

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

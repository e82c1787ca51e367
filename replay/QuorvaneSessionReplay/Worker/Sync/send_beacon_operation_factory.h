#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/Worker/Sync/api_connection_holder.h"

namespace qvx::replay {

// Makes the operations that send one beacon over the API connection.
// A placeholder: a later change fills in its operations.
class SendBeaconOperationFactory : public ApiConnectionHolder {
 public:
  SendBeaconOperationFactory(std::shared_ptr<ApiConnectionProtocol> apiConnection,
                             std::shared_ptr<RetryManager> retryManager,
                             std::shared_ptr<ConnectionFactoryProtocol> connectionFactory)
      : ApiConnectionHolder(std::move(apiConnection), std::move(retryManager),
                            std::move(connectionFactory)) {}
};

}  // namespace qvx::replay

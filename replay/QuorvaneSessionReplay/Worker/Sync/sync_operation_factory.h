#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/Worker/Sync/api_connection_holder.h"

namespace qvx::replay {

// The upload jobs the two sync factories work on.
class BeaconDataJob;
class ScreenshotJob;

// The base of the factories that upload stored jobs of one kind: the connection the jobs are sent
// over, the shared retry count and the factory of the upload requests. Set first by every
// subclass constructor.
template <class Job>
class SyncOperationFactory : public ApiConnectionHolder {
 public:
  SyncOperationFactory(std::shared_ptr<ApiConnectionProtocol> apiConnection,
                       std::shared_ptr<RetryManager> retryManager,
                       std::shared_ptr<ConnectionFactoryProtocol> connectionFactory)
      : ApiConnectionHolder(std::move(apiConnection), std::move(retryManager),
                            std::move(connectionFactory)) {}
};

}  // namespace qvx::replay

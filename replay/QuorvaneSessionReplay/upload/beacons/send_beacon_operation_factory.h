#pragma once

#include <memory>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation.h"
#include "replay/QuorvaneSessionReplay/upload/flow/api_connection_holder.h"

namespace qvx::replay {

// Makes the operations that send one beacon over the API connection.
class SendBeaconOperationFactory : public ApiConnectionHolder {
 public:
  SendBeaconOperationFactory(std::shared_ptr<ApiConnectionProtocol> apiConnection,
                             std::shared_ptr<RetryManager> retryManager,
                             std::shared_ptr<ConnectionFactoryProtocol> connectionFactory)
      : ApiConnectionHolder(std::move(apiConnection), std::move(retryManager),
                            std::move(connectionFactory)) {}

  // A new send of `data` for the visit `visitId` (query item "si"), ready and not started.
  virtual std::shared_ptr<SendBeaconOperation> makeSendBeaconOperation(
      platform::Bytes data, std::string visitId, SendBeaconOperation::SuccessHandler successHandler,
      SendBeaconOperation::ErrorHandler errorHandler) {
    return std::make_shared<SendBeaconOperation>(std::move(data), std::move(visitId),
                                                 apiConnection(), retryManager(),
                                                 connectionFactory(), std::move(successHandler),
                                                 std::move(errorHandler));
  }
};

}  // namespace qvx::replay

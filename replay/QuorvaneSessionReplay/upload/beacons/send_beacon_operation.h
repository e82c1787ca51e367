#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/completion_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace qvx::replay {

class ApiConnectionProtocol;
class ConnectionFactoryProtocol;
class RetryManager;

// Sends one finished beacon as one POST and reports the outcome once: success when the server
// answered 200 with a JSON object that does not say "ERROR" (the shared retry count then goes back
// to 0), otherwise the error, unchanged: the connection factory's (no beacon URL), the
// connection's (transport failure, responseNil, serverError for any status but 200) or the answer
// check's. It neither retries nor logs.
//
// Started directly by its creator (never queued), on the creator's thread; the send blocks that
// thread until the answer is in. When the answer takes longer than the operation's time-out, the
// time-out is logged and the callback still runs once, when the answer arrives.
class SendBeaconOperation : public CompletionOperation {
 public:
  SendBeaconOperation(platform::Bytes beaconData, std::string visitId,
                      std::shared_ptr<ApiConnectionProtocol> apiConnection,
                      std::shared_ptr<RetryManager> retryManager,
                      std::shared_ptr<ConnectionFactoryProtocol> connectionFactory,
                      SuccessHandler successHandler, ErrorHandler errorHandler);

  const platform::Bytes& beaconData() const { return beaconData_; }
  const std::string& visitId() const { return visitId_; }

  // Moves `creator`'s deadline by ReplayLimits::kBeaconCreatorTimeoutSeconds, so a slow answer is
  // reported once, by the send, then starts this send on the calling thread; returns once a
  // callback has run.
  void startNested(AsyncOperation& creator);

 protected:
  void execute() override;

 private:
  const platform::Bytes beaconData_;
  const std::string visitId_;
  const std::shared_ptr<ApiConnectionProtocol> apiConnection_;
  const std::shared_ptr<RetryManager> retryManager_;
  const std::shared_ptr<ConnectionFactoryProtocol> connectionFactory_;
};

}  // namespace qvx::replay

/*
 * Posts one beacon on the calling thread and turns the result into a success or failure callback.
 * startNested() leads through start() to execute(), which hands two closures to the connection
 * factory's request; the connection runs one of them before send() returns. The closures can
 * therefore use this object directly, as execute() is still running.
 */
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_response.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory_protocol.h"
#include "replay/QuorvaneSessionReplay/upload/errors/retry_manager.h"

namespace qvx::replay {

SendBeaconOperation::SendBeaconOperation(
    platform::Bytes beaconData, std::string visitId,
    std::shared_ptr<ApiConnectionProtocol> apiConnection,
    std::shared_ptr<RetryManager> retryManager,
    std::shared_ptr<ConnectionFactoryProtocol> connectionFactory, SuccessHandler successHandler,
    ErrorHandler errorHandler)
    : CompletionOperation(std::move(successHandler), std::move(errorHandler)),
      beaconData_(std::move(beaconData)),
      visitId_(std::move(visitId)),
      apiConnection_(std::move(apiConnection)),
      retryManager_(std::move(retryManager)),
      connectionFactory_(std::move(connectionFactory)) {}

void SendBeaconOperation::startNested(AsyncOperation& creator) {
  // The creator's deadline has to move first, because start() blocks until the answer is in.
  creator.restartTimeout(ReplayLimits::kBeaconCreatorTimeoutSeconds);
  start();
}

void SendBeaconOperation::execute() {
  auto failed = [this](const ReplayError& error) { fail(error); };
  // The callbacks run inside send(), while this body is on the stack.
  auto accepted = [this](const APIResponse& response) {
    try {
      response.validate();
    } catch (const ReplayError& error) {
      fail(error);
      return;
    }
    // Reached only for a validated answer; the shared count is cleared before the success handler
    // runs.
    retryManager_->setCurrentNumberOfRetries(0);
    succeed();
  };
  try {
    const auto request =
        connectionFactory_->beaconRequest(beaconData_, visitId_, accepted, failed);
    apiConnection_->send(*request);
  } catch (const ReplayError& error) {
    // Covers errors that are thrown instead of reported, such as a missing beacon URL or bodyNil
    // from send().
    fail(error);
  }
}

}  // namespace qvx::replay

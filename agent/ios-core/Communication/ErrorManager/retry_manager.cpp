/*
 * Keeps the retry state of the event pipeline and turns each outcome of a request into the next
 * send interval. handle() takes a failure and chooses between retry and deactivation;
 * clearRetryCount() takes a success. Both change the state under mutex_, release it, and then call
 * the listener while still holding handOffMutex_. BeaconConnectionFactory picks up the resulting
 * count and reason through retryInfo() when it prepares the next request.
 */
#include "agent/ios-core/Communication/ErrorManager/retry_manager.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source_protocol.h"
#include "agent/ios-core/Contracts/listener_proxies.h"

namespace qvx {

BeaconRetryManager::BeaconRetryManager(
    std::shared_ptr<EventsDataSourceProtocol> eventsDataSource, int numberOfMaxRetries,
    std::shared_ptr<TimeIntervalUpdatedListener> timeIntervalListener,
    std::shared_ptr<LoggerProtocol> logger)
    : eventsDataSource_(std::move(eventsDataSource)),
      timeIntervalListener_(std::move(timeIntervalListener)),
      logger_(std::move(logger)),
      numberOfMaxRetries_(numberOfMaxRetries) {}

CommunicationState BeaconRetryManager::handle(const CommunicationError& error,
                                              const std::string& beaconUrl) {
  using Kind = APIResponseError::Kind;
  // This mutex is not recursive, so the listener and the event store must not call handle() or
  // clearRetryCount() from within their calls. The getters take only mutex_ and may be used there.
  std::lock_guard handOff(handOffMutex_);
  std::string message = "Handling error (" + error.errorDescription() + ").";
  double delay = 0;
  bool tooManyRequests = false;
  CommunicationState result = CommunicationState::idle;
  {
    std::lock_guard guard(mutex_);
    retryReason_.reset();
    const auto apiError = error.apiResponseError();
    enum class Verdict { retry, deactivate, maximumReached } verdict = Verdict::retry;
    // Tested before the kind of error, so a used-up count deactivates even on a 429, and the
    // stored events are then kept. With a maximum of 2, the first failure waits 30 s, the second
    // 60 s, and the third finds the count at 2 and deactivates.
    if (currentNumberOfRetries_ >= numberOfMaxRetries_) {
      verdict = Verdict::maximumReached;
    } else if (apiError) {
      // Transport and preparation errors have no API error, skip this switch and keep the initial
      // verdict, retry.
      switch (apiError->kind()) {
        case Kind::unexpectedHttpResponse:
        case Kind::invalidBody:
        case Kind::stateDisabled:
        case Kind::invalidAppId:
        case Kind::methodNotAllowed:
          verdict = Verdict::deactivate;
          break;
        case Kind::serverError:
          verdict = apiError->server().deactivateAgent ? Verdict::deactivate : Verdict::retry;
          break;
        case Kind::tooManyRequests:
          tooManyRequests = true;
          break;
      }
    }
    if (verdict == Verdict::maximumReached) message += "Maximum number of retries reached. ";
    if (verdict != Verdict::retry) {
      tooManyRequests = false;
      message += "Deactivating the agent for " + decimalSecondsText(kDeactivationInterval) +
                 " seconds.";
      // Starting again from 0 gives the pipeline its full number of retries after the
      // deactivation.
      currentNumberOfRetries_ = 0;
      delay = kDeactivationInterval;
      result = CommunicationState::deactivated;
    } else {
      // Only a 429 can bring its own delay; without one it falls back to the usual first or later
      // interval.
      const auto serverDelay = tooManyRequests ? apiError->delay() : std::nullopt;
      delay = serverDelay.value_or(currentNumberOfRetries_ == 0
                                        ? kEventRoadLimits.firstRetryDelaySeconds
                                        : kEventRoadLimits.laterRetryDelaySeconds);
      message += "Retrying in " + decimalSecondsText(delay) + " seconds.";
      // Counted after the delay is chosen, because the choice above depends on the number of
      // earlier retries.
      ++currentNumberOfRetries_;
      if (apiError && apiError->kind() == Kind::serverError) {
        errorCode_ = apiError->server().statusCode;
        retryReason_ = std::to_string(apiError->server().statusCode);
      } else if (tooManyRequests) {
        errorCode_ = 429;
        retryReason_ = "unknown_error";
      } else {
        errorCode_.reset();
        retryReason_ = "unknown_error";
      }
      // A 429 does not use up a retry and also wipes out earlier ones, so with a maximum above 0 a
      // run of 429 answers does not lead to deactivation. The next request then reports a count of
      // 0 together with the reason "unknown_error".
      if (tooManyRequests) currentNumberOfRetries_ = 0;
    }
  }
  timeIntervalListener_->timeIntervalUpdated(delay);
  if (tooManyRequests) {
    logger_->info(LogCategory::communication, __FILE__, __LINE__,
                  "Removing requests for beaconUrl==" + beaconUrl + " from data source.");
    // Runs after the new interval has been reported and outside mutex_, so a slow store does not
    // block readers of the retry state.
    eventsDataSource_->removeAllWhere(beaconUrl);
  }
  logger_->severe(LogCategory::communication, __FILE__, __LINE__, message);
  return result;
}

// The interval is reported on each call, even when no retry was pending.
void BeaconRetryManager::clearRetryCount() {
  std::lock_guard handOff(handOffMutex_);
  {
    std::lock_guard guard(mutex_);
    currentNumberOfRetries_ = 0;
    retryReason_.reset();
    errorCode_.reset();
  }
  // Back to the normal interval: a back-off or deactivation interval kept after a success would
  // let most events grow too old to be sent.
  timeIntervalListener_->timeIntervalUpdated(kDefaultSendInterval);
}

int BeaconRetryManager::currentNumberOfRetries() const {
  std::lock_guard guard(mutex_);
  return currentNumberOfRetries_;
}

std::optional<std::string> BeaconRetryManager::retryReason() const {
  std::lock_guard guard(mutex_);
  return retryReason_;
}

std::optional<int> BeaconRetryManager::errorCode() const {
  std::lock_guard guard(mutex_);
  return errorCode_;
}

// Separate calls to currentNumberOfRetries() and retryReason() could have a handle() between them
// and return a pair that never existed; one lock for both rules that out.
RetryInfo BeaconRetryManager::retryInfo() const {
  std::lock_guard guard(mutex_);
  return {currentNumberOfRetries_, retryReason_};
}

}  // namespace qvx

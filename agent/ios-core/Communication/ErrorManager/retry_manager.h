#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ios-core/Communication/ErrorManager/communication_error.h"
#include "agent/ios-core/Communication/communication_state.h"
#include "agent/ios-core/Events/event_road_limits.h"

namespace qvx {

class EventsDataSourceProtocol;
class LoggerProtocol;
class TimeIntervalUpdatedListener;

// The retry count and reason that the next request reports ("rc", "rr"), read as one.
struct RetryInfo {
  int retryCount = 0;
  std::optional<std::string> retryReason;
};

class RetryManager {
 public:
  virtual ~RetryManager() = default;
  // Decides what a failed request means for the pipeline: retry later or deactivate.
  virtual CommunicationState handle(const CommunicationError& error,
                                    const std::string& beaconUrl) = 0;
  // After a success: no retry pending, and the send interval back to 120 s.
  virtual void clearRetryCount() = 0;
  virtual int currentNumberOfRetries() const = 0;
  virtual int numberOfMaxRetries() const = 0;
  virtual std::optional<std::string> retryReason() const = 0;
  virtual std::optional<int> errorCode() const = 0;
  // Count and reason as one snapshot.
  virtual RetryInfo retryInfo() const = 0;
};

// Retries a failed request after 30 s, then 60 s, and deactivates the pipeline for 7200 s after
// that or at once for errors that say so; a 429 waits for its "Retry-After" and drops the stored
// events of its beacon URL. Each new interval goes to the listener.
//
// The state is decided and changed under one mutex; the listener and the event store are called
// outside it, in the order of the decisions (a second mutex orders the hand-offs), so the interval
// last reported is the one of the last decision.
class BeaconRetryManager final : public RetryManager {
 public:
  static constexpr double kDeactivationInterval = kEventRoadLimits.deactivationSeconds;
  static constexpr double kDefaultSendInterval = kEventRoadLimits.sendIntervalSeconds;

  BeaconRetryManager(std::shared_ptr<EventsDataSourceProtocol> eventsDataSource,
                     int numberOfMaxRetries,
                     std::shared_ptr<TimeIntervalUpdatedListener> timeIntervalListener,
                     std::shared_ptr<LoggerProtocol> logger);

  CommunicationState handle(const CommunicationError& error, const std::string& beaconUrl) override;
  void clearRetryCount() override;
  int currentNumberOfRetries() const override;
  int numberOfMaxRetries() const override { return numberOfMaxRetries_; }
  std::optional<std::string> retryReason() const override;
  std::optional<int> errorCode() const override;
  RetryInfo retryInfo() const override;

 private:
  std::shared_ptr<EventsDataSourceProtocol> eventsDataSource_;
  std::shared_ptr<TimeIntervalUpdatedListener> timeIntervalListener_;
  std::shared_ptr<LoggerProtocol> logger_;
  const int numberOfMaxRetries_;

  std::mutex handOffMutex_;  // taken first, held while the listener and the store are called
  mutable std::mutex mutex_;
  int currentNumberOfRetries_ = 0;             // under mutex_
  std::optional<std::string> retryReason_;     // under mutex_
  std::optional<int> errorCode_;               // under mutex_
};

}  // namespace qvx

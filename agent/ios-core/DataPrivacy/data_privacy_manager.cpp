/*
 * Answers privacy questions by calling two callbacks installed from outside, and falls back to the
 * most restrictive answer when a callback is missing or the level is unknown. No answer is cached,
 * so each gate reflects the choice at the moment it is asked. Setters and reads wait for their
 * turn on one queue, while change announcements pass through it asynchronously and then move to a
 * second queue for the listeners.
 */
#include "agent/ios-core/DataPrivacy/data_privacy_manager.h"

#include <optional>

#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"

namespace qvx {

DataPrivacyManager::DataPrivacyManager(
    std::shared_ptr<LoggerProtocol> logger,
    std::shared_ptr<ProxyDataPrivacyChange> proxyDataPrivacyChange, Dispatching queue)
    : logger_(std::move(logger)),
      proxyDataPrivacyChange_(std::move(proxyDataPrivacyChange)),
      queue_(std::move(queue)),
      listenerQueue_(Dispatching::serial(kListenerQueueLabel)) {}

// Waits for the queue, so the callback is in place on return, and capturing the parameter by
// reference is valid.
void DataPrivacyManager::setCrashReportingOptInCallback(CrashReportingOptInCallback callback) {
  queue_.syncReturning([&] { crashReportingOptInCallback_ = std::move(callback); });
}

void DataPrivacyManager::setDataCollectionLevelCallback(DataCollectionLevelCallback callback) {
  queue_.syncReturning([&] { dataCollectionLevelCallback_ = std::move(callback); });
}

DataCollectionLevel DataPrivacyManager::dataCollectionLevel() {
  // The answer on the queue: nothing when no callback is installed.
  const std::optional<int64_t> answer = queue_.syncReturning([&]() -> std::optional<int64_t> {
    if (!dataCollectionLevelCallback_) return std::nullopt;
    return dataCollectionLevelCallback_();
  });
  if (!answer) {
    logger_->severe(LogCategory::general, __FILE__, __LINE__,
                    "Data Privacy callback for data collection level not setup correctly, using "
                    "off as default.",
                    SelfMonitoringEventName::coreAgentDataCollectionLevelCallbackSetupError);
    return DataCollectionLevel::off;
  }
  // The qvx:: prefix is needed because the member function of the same name hides the free one. A
  // raw 2 gives userBehavior, while 7 gives nothing and ends in the fallback below.
  if (const auto level = qvx::dataCollectionLevel(*answer)) return *level;
  logger_->severe(LogCategory::general, __FILE__, __LINE__,
                  "Undefined data collection level set, using off as default.",
                  SelfMonitoringEventName::coreAgentDataCollectionLevelUndefinedValueError);
  return DataCollectionLevel::off;
}

// The gates rely on the enum's order. At performance (1) this one is open, since 1 > 0, while
// shouldEnrichGeolocation() is closed, since 1 > 1 is false.
bool DataPrivacyManager::shouldAllowViewContextTracking() {
  return dataCollectionLevel() > DataCollectionLevel::off;
}

bool DataPrivacyManager::shouldEnrichGeolocation() {
  return dataCollectionLevel() > DataCollectionLevel::performance;
}

bool DataPrivacyManager::shouldAllowUserActions() {
  return dataCollectionLevel() > DataCollectionLevel::off;
}

bool DataPrivacyManager::shouldAllowEventsReporting() {
  return dataCollectionLevel() > DataCollectionLevel::off;
}

bool DataPrivacyManager::isCrashReportingOptedIn() {
  // The optional keeps "no callback installed" apart from a real answer of false; only the former
  // is logged as a setup error.
  const std::optional<bool> answer = queue_.syncReturning([&]() -> std::optional<bool> {
    if (!crashReportingOptInCallback_) return std::nullopt;
    return crashReportingOptInCallback_();
  });
  if (!answer) {
    logger_->severe(LogCategory::general, __FILE__, __LINE__,
                    "Data Privacy callback not setup correctly, crash reporting not opted in.",
                    SelfMonitoringEventName::coreAgentCrashReportingOptInCallbackSetupError);
    return false;
  }
  return *answer;
}

void DataPrivacyManager::notifyDataPrivacyChanged() {
  // Both values are read before the asynchronous part, so all listeners get the same pair even if
  // the choice changes meanwhile.
  const int level = static_cast<int>(dataCollectionLevel());
  const bool crashReportingEnabled = isCrashReportingOptedIn();
  std::weak_ptr<DataPrivacyManager> weakSelf = weak_from_this();
  // The turn on the privacy queue keeps the announcement behind every read queued before it and
  // fixes who is told; the listeners themselves are called on the listener queue, where they may
  // read the gates.
  queue_.async([weakSelf, level, crashReportingEnabled] {
    // If the manager is gone by this turn, nobody is told. Once the inner block is queued it needs
    // only the captured listeners and values, not the manager.
    auto self = weakSelf.lock();
    if (!self) return;
    self->listenerQueue_.async(
        [listeners = self->proxyDataPrivacyChange_->allListeners(), level, crashReportingEnabled] {
          for (const auto& listener : listeners) {
            listener->dataPrivacyDidChange(level, crashReportingEnabled);
          }
        });
  });
}

}  // namespace qvx

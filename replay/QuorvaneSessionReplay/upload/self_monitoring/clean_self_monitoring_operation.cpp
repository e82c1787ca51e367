/*
 * Ages out stored self-monitoring records in a chain of callbacks. execute starts a read; its
 * success callback has split sort the records into cleanResult_, and then either ends at once or
 * starts a removal whose success ends the operation. Both children share one failure callback. The
 * chain therefore ends in succeed or in fail, and each finishes the operation and calls its
 * handler.
 */
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/clean_self_monitoring_operation.h"

#include <string>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/operations/get_all_self_monitoring_operation.h"
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/remove_self_monitoring_operation.h"
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/self_monitoring_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

// Either handler may be empty; it is tested before the call.
CleanSelfMonitoringOperation::CleanSelfMonitoringOperation(
    std::shared_ptr<SelfMonitoringOperationFactory> selfMoFactory,
    SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler)
    : selfMoFactory_(std::move(selfMoFactory)),
      onSuccessHandler_(std::move(onSuccessHandler)),
      onErrorHandler_(std::move(onErrorHandler)) {}

CleanSelfMonitoringOperation::~CleanSelfMonitoringOperation() = default;

void CleanSelfMonitoringOperation::execute() {
  const auto& repository = selfMoFactory_->selfMoRepository();
  // Both children run inline and are done before this body returns.
  auto onFailure = keepingAlive([this](const ReplayError& error) { fail(error); });
  // The nested callback holds repository by reference, which relies on the read finishing inside
  // this body.
  std::make_shared<GetAllSelfMonitoringOperation>(
      repository, keepingAlive([this, &repository, onFailure](const Records& records) {
        split(records);
        // Nothing is old enough, or nothing is stored: success is reported without a delete.
        if (cleanResult_.second.empty()) {
          succeed();
          return;
        }
        // The removal gets its own copy of the list, so cleanResult_ stays whole for succeed to
        // report.
        std::make_shared<RemoveSelfMonitoringOperation>(
            repository, cleanResult_.second, keepingAlive([this] { succeed(); }), onFailure)
            ->start();
      }),
      onFailure)
      ->start();
}

void CleanSelfMonitoringOperation::split(const Records& records) {
  constexpr double kRetentionSeconds = ReplayLimits::kSelfMonitoringRetentionSeconds;
  // Read once before the loop, so the records of one pass are judged against the same instant. If
  // the retention were 100 seconds, ages of 100 and -5 would be kept and 100.5 removed.
  const double now = platform::Date::now().timeIntervalSince1970();
  for (const auto& record : records) {
    const double age = now - record->creationTime().timeIntervalSince1970();
    (age > kRetentionSeconds ? cleanResult_.second : cleanResult_.first).push_back(record);
  }
}

void CleanSelfMonitoringOperation::succeed() {
  finishThen([&] {
    if (onSuccessHandler_) onSuccessHandler_(cleanResult_.first, cleanResult_.second);
  });
}

void CleanSelfMonitoringOperation::fail(const ReplayError& error) {
  // Logged before the handler test, so a failure leaves a trace even without a handler.
  SRLogger::log(LogCategory::sessionReplay,
                "It was not possible to clean the self monitoring data due to error: " +
                    error.description(),
                LogLevel::severe);
  finishThen([&] {
    if (onErrorHandler_) onErrorHandler_(error);
  });
}

}  // namespace qvx::replay

/*
 * Computes the agent's time by adding the machine time elapsed since construction to a reference
 * date.
 */
#include "agent/ios-core/Timeline/timeline.h"

#include <utility>

namespace qvx {

Timeline::Timeline(std::shared_ptr<const MachTimeProviderProtocol> timeProvider,
                   std::optional<platform::Date> referenceSystemTime,
                   std::optional<double> referenceMachTime,
                   std::shared_ptr<LoggerProtocol> logger)
    : timeProvider_(std::move(timeProvider)), logger_(std::move(logger)) {
  referenceSystemTime_ = referenceSystemTime ? *referenceSystemTime : platform::Date::now();
  // Reads the member because the parameter has already been moved from; the provider must not be
  // null.
  referenceMachTime_ = referenceMachTime ? *referenceMachTime : timeProvider_->getMachTime();
}

platform::Date Timeline::agentTime() const {
  // With a reference of 100.0 and a machine time of 102.5 the answer is the reference date plus
  // 2.5 seconds. A reference of zero or less counts as invalid.
  if (referenceMachTime_ > 0.0) {
    return referenceSystemTime_.addingTimeInterval(timeProvider_->getMachTime() -
                                                   referenceMachTime_);
  }
  if (logger_) {
    logger_->warning(LogCategory::general, __FILE__, __LINE__,
                     "invalid mach time -> defaulting to Date()");
  }
  return platform::Date::now();
}

}  // namespace qvx

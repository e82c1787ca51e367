#pragma once

#include <memory>
#include <optional>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Timeline/mach_time_provider_protocol.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/values/date.h"

namespace qvx {

// The agent clock: a wall-clock date and a machine time fixed at construction; every reading is
// the reference date plus the machine time elapsed since, so later changes of the wall clock do
// not move it and time spent asleep is counted. Immutable after construction: readable from any
// thread without a lock.
class Timeline : public TimelineProtocol {
 public:
  // Without a reference date the current wall-clock date is taken; then, without a reference
  // time, the provider's current machine time (date first, machine time right after). The logger
  // reports readings that fall back to the wall clock (none: they go unreported).
  Timeline(std::shared_ptr<const MachTimeProviderProtocol> timeProvider,
           std::optional<platform::Date> referenceSystemTime,
           std::optional<double> referenceMachTime,
           std::shared_ptr<LoggerProtocol> logger = nullptr);

  platform::Date agentTime() const override;

  double referenceMachTime() const { return referenceMachTime_; }
  platform::Date referenceSystemTime() const { return referenceSystemTime_; }

 private:
  double referenceMachTime_ = 0.0;
  platform::Date referenceSystemTime_;
  std::shared_ptr<const MachTimeProviderProtocol> timeProvider_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx

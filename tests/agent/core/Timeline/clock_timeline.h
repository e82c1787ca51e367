#pragma once

#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/values/date.h"

namespace qvx {

// The agent time read from the platform clock's wall time (the manual clock in tests).
class ClockTimeline final : public TimelineProtocol {
 public:
  platform::Date agentTime() const override { return platform::Date::now(); }
};

}  // namespace qvx

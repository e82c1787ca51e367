#pragma once

#include "platform/foundation/values/date.h"

namespace qvx {

// The agent's clock, from which every time stamp the agent records is read.
class TimelineProtocol {
 public:
  virtual ~TimelineProtocol() = default;
  virtual platform::Date agentTime() const = 0;
};

}  // namespace qvx

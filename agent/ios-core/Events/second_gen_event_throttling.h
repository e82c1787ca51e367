#pragma once

#include <cstdint>

namespace qvx {

// The event limiter as the classic core asks it: may one more measurement of this classic event
// type be stored now?
class SecondGenEventThrottling {
 public:
  virtual ~SecondGenEventThrottling() = default;
  virtual bool canScheduleEventOfType(int64_t eventType) = 0;
};

}  // namespace qvx

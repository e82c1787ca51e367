#pragma once

#include <string_view>

namespace qvx {

// Receiver of self-monitoring events raised together with a log line. The core module's
// self-monitoring hand-off implements it; the logger calls it on the raising thread.
class SelfMonitoringLogging {
 public:
  virtual ~SelfMonitoringLogging() = default;
  virtual void logSelfMonitoringEvent(std::string_view reportingName, std::string_view message) = 0;
};

}  // namespace qvx

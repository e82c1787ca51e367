#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"

namespace qvx {

// The self-monitoring hand-off as the core module and the classic core see it. The classic core
// installs its sink at boot; events raised before that are lost.
class SelfMonitoring {
 public:
  // The classic core's sink: records the event under its reporting name with the message as its
  // payload, and answers whether it was recorded.
  using Provider = std::function<bool(std::string_view reportingName, std::string_view message)>;

  virtual ~SelfMonitoring() = default;

  // Installs the sink, replacing any earlier one.
  virtual void setLegacySelfMonitoringProvider(Provider provider) = 0;
  // Installs the sink when one is given (a non-empty function); otherwise keeps the installed one.
  virtual void setLegacySelfMonitoringProviderObjc(Provider provider) = 0;
  // Hands the event to the sink on the calling thread; true when the sink accepted it, false when
  // none is installed or it refused the event.
  virtual bool log(SelfMonitoringEventName name, std::string_view message) = 0;
};

}  // namespace qvx

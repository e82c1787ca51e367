#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/ios-core/Assembly/service_slot.h"
#include "platform/foundation/values/date.h"

namespace qvx {

// The classic app lifecycle tracking, as the actions reach it. Installed into
// ServiceSlot<QVXLifecycle> by the instrumentation.
class QVXLifecycle {
 public:
  virtual ~QVXLifecycle() = default;
  struct CrashEvent {
    std::string exceptionName;
    std::string exceptionReason;
    std::string signalName;
    int32_t signalNumber = 0;
    platform::Date crashTimestamp;
    std::string formattedReport;
    std::string errorTechnologyType;
    bool usePreviousSession = false;
  };
  // When the user opted in to crash reports: builds and queues the crash measurement of the
  // current (or previous) session and queues the session with the report.
  virtual void createCrashEvent(const CrashEvent& crash) = 0;

  static std::shared_ptr<QVXLifecycle> shared() { return ServiceSlot<QVXLifecycle>::get(); }
};

}  // namespace qvx

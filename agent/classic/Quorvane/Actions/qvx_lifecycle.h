#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/ios-core/Assembly/service_slot.h"
#include "platform/foundation/values/date.h"
#include "platform/runtime/object.h"

namespace qvx {

// The classic app lifecycle tracking, as the actions reach it. Installed into
// ServiceSlot<QVXLifecycle> by the instrumentation.
class QVXLifecycle {
 public:
  virtual ~QVXLifecycle() = default;
  // Every input may be absent; the signal number 0 stands for none.
  struct CrashEvent {
    std::optional<std::string> exceptionName;
    std::optional<std::string> exceptionReason;
    std::optional<std::string> signalName;
    int32_t signalNumber = 0;
    std::optional<platform::Date> crashTimestamp;
    std::optional<std::string> formattedReport;
    std::optional<std::string> errorTechnologyType;
    bool usePreviousSession = false;
  };
  // When the user opted in to crash reports: builds and queues the crash measurement of the
  // current (or previous) session and queues the session with the report.
  virtual void createCrashEvent(const CrashEvent& crash) = 0;

  // What the boot and the SwiftUI entry call; empty bodies until the lifecycle tracking lands.
  // Stops the app-state lifecycle tracking.
  virtual void reset() {}
  // The display lifecycle action of a view controller or SwiftUI view: start, end, gone.
  virtual void viewWillAppearForController(const platform::Id& view,
                                           const std::optional<std::string>& swiftUIViewName,
                                           const platform::Id& lifedata) {
    (void)view;
    (void)swiftUIViewName;
    (void)lifedata;
  }
  virtual void viewDidAppearForController(const platform::Id& view,
                                          const std::optional<std::string>& swiftUIViewName,
                                          const platform::Id& lifedata) {
    (void)view;
    (void)swiftUIViewName;
    (void)lifedata;
  }
  virtual void viewDidDisappearForController(const platform::Id& view, const platform::Id& lifedata) {
    (void)view;
    (void)lifedata;
  }

  static std::shared_ptr<QVXLifecycle> shared() { return ServiceSlot<QVXLifecycle>::get(); }
};

}  // namespace qvx

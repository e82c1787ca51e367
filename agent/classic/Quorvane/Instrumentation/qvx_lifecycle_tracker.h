#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Actions/qvx_lifecycle.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_lifecycle_record.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "platform/foundation/system/notification.h"
#include "platform/runtime/ns_pointer_array.h"

namespace qvx {

// The screens of the app as classic measurements: "AppStart" (20) for the first view of the
// process, "Display" (21) for a view loaded while the agent watched, "Redisplay" (22) for one shown
// again, each inside a lifecycle action under the current automatic user action. When the app
// returns from the background every visible view is reported again.
//
// One object per process (`shared()`, also what ServiceSlot<QVXLifecycle> holds). The view steps
// and the application notifications run on the main thread and take no lock; the crash
// operations run on any thread and share only an atomic counter.
class QVXLifecycleTracker final : public QVXLifecycle {
 public:
  using Id = platform::Id;
  using OptionalDate = std::optional<platform::Date>;
  using Text = std::optional<std::string>;

  static std::shared_ptr<QVXLifecycleTracker> shared();
  // Puts the shared object back as it was made: no view, app state or crash seen yet, and not
  // subscribed. On the main thread, with no view step under way.
  static void resetDispatchTokens();
  // Puts the shared object into ServiceSlot<QVXLifecycle> unless something is installed there.
  static void installIfAbsent();

  // ---- view steps (views, scenes and SwiftUI views) ----
  void viewDidLoadForController(const Id& view, const Id& lifedata);
  void viewWillAppearForController(const Id& view, const Text& swiftUIViewName,
                                   const Id& lifedata) override;
  void viewDidAppearForController(const Id& view, const Text& swiftUIViewName,
                                  const Id& lifedata) override;
  void viewWillDisappearForController(const Id& view, const Id& lifedata);
  void viewDidDisappearForController(const Id& view, const Id& lifedata) override;

  // ---- application state ----
  void applicationWillResignActive(const platform::Notification& notification);
  void applicationDidEnterBackground(const platform::Notification& notification);
  void applicationWillEnterForeground(const platform::Notification& notification);
  void applicationDidBecomeActive(const platform::Notification& notification);
  // Subscribes to the four application notifications unless subscribed already.
  void subscribeToLifecycleNotifications();
  // Unsubscribes; the next operation subscribes again.
  void reset() override;

  // The visible UIKit view objects (freed ones as null).
  std::vector<Id> visibleControllers() const;
  void resetLifecycleData(QVXLifecycleRecord& record);
  void reportRedisplayFor(const std::string& viewName, uint32_t totalCount,
                          const platform::Date& arrivalTime, uint32_t currentSequence);
  // The measurement of the action, else of the nearest ancestor that has one.
  static std::shared_ptr<QVXMeasurement> parentMeasurement(const QVXAction::Ptr& action,
                                                          int level);

  struct IntervalEvent {
    std::string name;
    int64_t eventType = 0;
    OptionalDate startTime;
    OptionalDate endTime;
    QVXMeasurement::LifecycleSteps steps;
    std::string formName;
    int32_t tagId = 0;
    int32_t parentTagId = 0;
    OptionalDate referenceTimestamp;
    QVXSessionIdentification session;
  };
  // Made and queued only while automatic actions may be reported.
  static void createIntervalEvent(const IntervalEvent& event);

  // ---- crashes ----
  void createCrashEvent(const CrashEvent& crash) override;
  std::shared_ptr<QVXMeasurement> createCrashMeasurement(const CrashEvent& crash);
  static std::shared_ptr<QVXSessionInfo> sessionInfoForCrashEvent(bool usePreviousSession);
  static Text sanitizedStringWith(const Text& value);

 private:
  void ensureSubscribed();
  platform::Date now() const;
  bool capturing() const;

  // Each member below is put back by resetDispatchTokens().
  std::atomic<bool> subscribed_{false};
  std::shared_ptr<platform::NSPointerArray> visibleControllers_ =
      platform::NSPointerArray::weakObjectsPointerArray();
  std::shared_ptr<platform::NSPointerArray> visibleSwiftUIViews_ =
      platform::NSPointerArray::weakObjectsPointerArray();
  bool firstFormVisible_ = false;
  OptionalDate resignActiveTime_;
  OptionalDate enterForegroundTime_;
  bool inForeground_ = false;
  OptionalDate lastDisappearTime_;
  int32_t appStartTagId_ = 0;
  long appLaunchedState_ = 0;
  std::atomic<int32_t> crashesCount_{0};
};

}  // namespace qvx

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_lifecycle_tracker.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_view_controller.h"
#include "tests/agent/classic/Instrumentation/manager_fixture.h"

namespace qvx::testing {

// An agent controller whose session switch lasts for a number of questions (-1: for ever).
class SwitchingAgentController final : public QVXAgentController {
 public:
  QVXApplicationSettings application() const override { return {"app-id", "Demo", std::nullopt}; }
  std::string agentApiVersion() const override { return "8.349.1.1007"; }
  void refreshSampleRate() override {}
  bool sessionSwitchInProgress() const override {
    const int left = remaining.load();
    if (left == 0) return false;
    if (left > 0) remaining.fetch_sub(1);
    return true;
  }
  mutable std::atomic<int> remaining{0};
};

// Real actions, the real lifecycle tracker and the recording store; the app started 2 s before
// the fixture's clock time.
class LifecycleTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    globals_->setAppStartedTs(now().addingTimeInterval(-2));
    tracker_ = QVXLifecycleTracker::shared();
  }

  // A view controller class of the app.
  static platform::Class* appClass(const std::string& name,
                                   platform::Class* super = platform::UIViewController::staticClass()) {
    if (auto* known = platform::NSClassFromString(name)) return known;
    return platform::ClassBuilder<>(name, super).image(platform::kAppExecutableImage).registerClass();
  }
  static std::shared_ptr<platform::UIViewController> controller(const std::string& name) {
    return platform::UIViewController::make(appClass(name));
  }
  static platform::Id record(const platform::Id& view) {
    return QVXLifecycleRecord::of(view, true);
  }
  static std::shared_ptr<QVXLifecycleRecord> recordOf(const platform::Id& view) {
    return QVXLifecycleRecord::of(view, true);
  }

  void load(const platform::Id& v) { tracker_->viewDidLoadForController(v, record(v)); }
  void willAppear(const platform::Id& v, std::optional<std::string> swiftUI = std::nullopt) {
    tracker_->viewWillAppearForController(v, swiftUI, record(v));
  }
  void didAppear(const platform::Id& v, std::optional<std::string> swiftUI = std::nullopt) {
    tracker_->viewDidAppearForController(v, swiftUI, record(v));
  }
  void disappear(const platform::Id& v) {
    tracker_->viewWillDisappearForController(v, record(v));
    tracker_->viewDidDisappearForController(v, record(v));
  }
  // Load, will-appear and did-appear, 0.1 s apart.
  void show(const platform::Id& v) {
    load(v);
    advance(0.1);
    willAppear(v);
    advance(0.1);
    didAppear(v);
  }

  static void post(const char* name) {
    platform::NotificationCenter::defaultCenter().postNotificationName(
        name, platform::UIApplication::sharedApplication());
  }

  // The screen measurements queued so far (the automatic actions' own records left out).
  std::vector<std::shared_ptr<QVXMeasurement>> measurements() {
    std::vector<std::shared_ptr<QVXMeasurement>> screens;
    for (auto& m : db_->insertedCopy()) {
      if (m->eventType() >= QVXEventTypeAppStart && m->eventType() <= QVXEventTypeRedisplay) {
        screens.push_back(m);
      }
    }
    return screens;
  }
  static std::vector<uint32_t> sequences(const QVXMeasurement& m) {
    return {m.lifecycleSequence0(), m.lifecycleSequence1(), m.lifecycleSequence2(),
            m.lifecycleSequence3()};
  }
  // Moves the lifecycle counter so that its current value is `value`.
  static void setCounter(int32_t value) {
    const int32_t current = QVXSequenceIncrementLifecycleSequenceNumber(0);
    QVXSequenceIncrementLifecycleSequenceNumber(value - current);
  }

  std::shared_ptr<QVXLifecycleTracker> tracker_;
};

}  // namespace qvx::testing

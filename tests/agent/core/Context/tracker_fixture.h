/*
 * Sets up the surroundings of a lifecycle tracker test: a fresh sandbox and application, a tracker
 * wired to recording fakes, and helpers that make controller classes and show them in a window.
 * View starts, view stops and navigation signals land in one shared string list, so a test can
 * check their order across collaborators. makeTracker must come before startQuietly, which uses
 * the stored tracker without a check. After that a test drives controllers, pumps the main run
 * loop and reads the list.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Context/swizzling_event_subscriber_aggregator.h"
#include "agent/ios-core/Context/view_controller_unwrapping.h"
#include "agent/ios-core/Context/view_controller_lifecycle_tracker.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Events/event_publisher.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/runtime/runtime.h"
#include "platform/time/manual_clock.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_scene.h"
#include "platform/uikit/ui_split_view_controller.h"
#include "platform/uikit/ui_tab_bar_controller.h"
#include "platform/uikit/ui_window.h"
#include "tests/agent/core/Context/view_fixtures.h"

namespace qvx {

// Records what the tracker asks of the view context: "start <detected name>" and "stop".
class RecordingViewContext final : public ViewContextInternalProtocol, public ViewContext {
 public:
  std::shared_ptr<const Context> getCurrentContext() override { return current; }
  void includeEvent(const platform::ValueDict&) override {}
  void startView(const platform::ValueDict&) override {}
  // The first name is ignored, and a missing detected name is written as "?", so such a start
  // still leaves an entry.
  void startViewInternally(const std::optional<std::string>&,
                           const std::optional<std::string>& detected) override {
    calls->push_back("start " + detected.value_or("?"));
  }
  std::optional<ViewRecord> viewAt(std::int64_t) override { return std::nullopt; }
  bool emitBackgroundNavigationEvent() override { return false; }
  void onToBackground() override {}
  void onToForeground() override {}
  void startView(const std::optional<std::string>&, const std::optional<std::string>&) override {}
  void stopView() override { calls->push_back("stop"); }

  // Null until SetUp hands over the fixture's list. Starting and stopping write through it without
  // a check, so a context used on its own needs a list first.
  std::shared_ptr<std::vector<std::string>> calls;
  // Changes only when a test assigns it: the start and stop calls record, but do not touch what
  // getCurrentContext returns.
  std::shared_ptr<const Context> current;
};

class SignificantCalls final : public SignificantEventListener {
 public:
  explicit SignificantCalls(std::shared_ptr<std::vector<std::string>> calls)
      : calls_(std::move(calls)) {}
  // The event kind is not looked at, so an entry proves that a signal came, not which one.
  void didTrigger(SignificantEvent) override { calls_->push_back("navigation"); }

 private:
  std::shared_ptr<std::vector<std::string>> calls_;
};

// Only gen3Enabled follows a field that a test can flip. The other switches stay true even when
// enabled is false.
class FixedGen3 final : public Gen3ConfigProvider {
 public:
  bool gen3Enabled() const override { return enabled; }
  bool rum3gIDsEnabled() const override { return true; }
  bool isTouchUserInteractionEnabled() const override { return true; }
  bool isRotationUserInteractionEnabled() const override { return true; }
  bool isGestureUserInteractionEnabled() const override { return true; }
  bool enabled = true;
};

class CountingStartUp final : public StartUpMeasurementsProtocol {
 public:
  void viewWillAppear() override { ++willAppear; }
  int willAppear = 0;
};

// A fresh app with the registry's publishers and aggregator, the real method-exchange engine, and
// a tracker over a recording view context. Controller classes are app classes made by name.
class TrackerTest : public ::testing::Test {
 public:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("TrackerApp");
    platform::UIApplication::resetSharedApplicationForTesting();
    // Registered under the protocol type, while the fixture keeps its own pointer to read
    // willAppear afterwards.
    SingletonScopeContainer::registerInstance<StartUpMeasurementsProtocol>(startUp);
    // makeTracker gives SignificantCalls this same list, which is what makes the order of "start",
    // "stop" and "navigation" entries comparable.
    viewContext->calls = calls;
  }
  void TearDown() override {
    // Null when the test made no tracker. The stop comes before the reset, while the application
    // the tracker ran against is still in place.
    if (tracker) tracker->stop();
    platform::UIApplication::resetSharedApplicationForTesting();
  }

  // A second call replaces the stored tracker without stopping the first, and TearDown stops just
  // the stored one.
  std::shared_ptr<ViewControllerLifeCycleTracker> makeTracker(
      std::vector<std::string> excluded = {},
      std::shared_ptr<RootViewControllerProviding> root = nullptr) {
    ViewControllerLifeCycleTracker::Collaborators c;
    c.viewContext = viewContext;
    c.logger = logger;
    c.gen3EnabledProvider = gen3;
    c.significantEventListener = std::make_shared<SignificantCalls>(calls);
    c.eventAggregator = Assembly::shared().eventAggregator();
    c.mainDispatching = std::make_shared<Dispatching>(platform::DispatchQueue::main());
    if (!root) {
      // The app delegate's window: the one the test shows.
      auto provider = std::make_shared<RootViewControllerProvider>();
      // The window member is read when the provider is called, so a tracker made before show()
      // finds the window shown later. Until then the result is an optional holding a null pointer,
      // not an empty optional. Because of the captured this, the provider must not be called after
      // the fixture is gone.
      provider->rootWindowProvider = [this] {
        return std::optional<std::shared_ptr<platform::UIWindow>>(window);
      };
      root = provider;
    }
    c.rootViewControllerProvider = root;
    c.excludedLifeCycleClasses = std::move(excluded);
    tracker = std::make_shared<ViewControllerLifeCycleTracker>(std::move(c));
    Assembly::shared().eventAggregator()->setDelegate(tracker);
    return tracker;
  }
  // Starts the tracker and lets the initial instrumentation run; forgets what it recorded.
  void startQuietly() {
    tracker->start();
    pump();
    // Clearing has to follow the pump: entries written by work still queued on the main loop would
    // otherwise land in the emptied list.
    calls->clear();
  }
  void pump() { platform::RunLoop::main().runFor(0.01); }

  static platform::Class* appClass(const std::string& name, platform::Class* super = nullptr,
                                   const std::string& typeName = "") {
    // A name that is already registered returns the existing class, and super and typeName are
    // then ignored. A test that needs another parent class needs another name.
    if (platform::Class* existing = platform::objc_getClass(name.c_str())) return existing;
    platform::ClassBuilder<> builder(name, super ? super : platform::UIViewController::staticClass());
    if (!typeName.empty()) builder.typeName(typeName);
    return builder.registerClass();
  }
  static std::shared_ptr<platform::UIViewController> vc(const std::string& name) {
    return platform::UIViewController::make(appClass(name));
  }
  // A key window showing `root`.
  std::shared_ptr<platform::UIWindow> show(const std::shared_ptr<platform::UIViewController>& root) {
    window = platform::UIWindow::make();
    platform::UIApplication::sharedApplication()->addWindow(window);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    return window;
  }

  // As the first member it is built before the others and destroyed after them, so the manual
  // clock covers their whole life.
  platform::ScopedManualClock clock;
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<RecordingViewContext> viewContext = std::make_shared<RecordingViewContext>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<FixedGen3> gen3 = std::make_shared<FixedGen3>();
  std::shared_ptr<CountingStartUp> startUp = std::make_shared<CountingStartUp>();
  std::shared_ptr<ViewControllerLifeCycleTracker> tracker;
  std::shared_ptr<platform::UIWindow> window;
};

}  // namespace qvx

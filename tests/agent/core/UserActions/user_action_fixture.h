/*
 * Lets tests drive a real user action controller under a manual clock and look at what it hands
 * over. The configuration, session and sink fakes guard their shared state with a mutex or
 * atomics, because the controller and the pipeline may reach them from other threads than the
 * test's. A test calls make() first, which builds the controller, connects the timers and the
 * sink, and keeps it in controller_; tap() and state() work on that one. Time moves when the test
 * runs the main run loop through pump(), so timers fire at predictable moments.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Dispatching/core_timer.h"
#include "agent/ios-core/Events/hybrid_event.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/UserActions/user_action_controller.h"
#include "agent/ios-core/UserActions/user_action_event.h"
#include "agent/ios-core/UserSessions/user_session_managing.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/core/Events/event_fixtures.h"
#include "tests/agent/core/PropertyManager/property_store_fixture.h"
#include "tests/agent/core/Timeline/clock_timeline.h"

namespace qvx {

// The wall time the tests start at, in seconds since 1970.
inline constexpr double kUserActionT0 = 1700000000.0;
// The same instant as kUserActionT0 in milliseconds: 1700000000.0 * 1000. The two must be changed
// together.
inline constexpr std::int64_t kT0Ms = 1700000000000;

// The stored version 4 document and the pipeline switches, as the tests set them.
class UserActionConfig final : public ConfigurationManageable, public Gen3ConfigProvider {
 public:
  std::unique_ptr<BeaconResponse> process(const BeaconResponse&) override { return nullptr; }
  void persist(const BeaconResponse&) override {}
  void removeConfigV3() override {}
  void removeConfigV4() override {}
  void resetConfigToDefault() override {}
  std::optional<BeaconResponseV3> readConfigV3() const override { return std::nullopt; }
  // Empty until setApp() has run. The document is copied out under the lock, so a reader keeps a
  // consistent one while a test installs the next.
  std::optional<BeaconResponseV4> readConfigV4() const override {
    std::lock_guard guard(lock_);
    return v4_;
  }
  bool didChangeEnvironment() const override { return false; }
  bool captureOn() const override { return true; }
  bool gen3Enabled() const override { return gen3.load(); }
  bool rum3gIDsEnabled() const override { return false; }
  bool isTouchUserInteractionEnabled() const override { return touch.load(); }
  bool isRotationUserInteractionEnabled() const override { return false; }
  bool isGestureUserInteractionEnabled() const override { return false; }

  // A document with an application part changed by `change`.
  template <class F>
  void setApp(F change) {
    // Starts from the defaults on each call, so the changes of an earlier setApp() are not kept:
    // two settings that belong together must be made in one `change`. The callback runs before the
    // lock is taken, so it may read the current document without blocking on itself.
    BeaconResponseV4 document;
    document.appConfig = AppConfigV4::defaultConfig();
    change(*document.appConfig);
    std::lock_guard guard(lock_);
    v4_ = document;
  }
  // Falls back to a default-built document when nothing was set, so callers need no check for
  // empty.
  BeaconResponseV4 document() const { return readConfigV4().value_or(BeaconResponseV4()); }

  // Atomic because a test may flip a switch while other threads are asking for it.
  std::atomic<bool> gen3{true};
  std::atomic<bool> touch{true};

 private:
  mutable std::mutex lock_;
  std::optional<BeaconResponseV4> v4_;
};

// User sessions that report no current session and note the start time of each session-defining
// event. Both members are public: a test that reads `starts` while other threads may still add to
// it has to take lock_ itself.
class RecordingSessions final : public UserSessionManaging {
 public:
  std::optional<UserSession> sessionForReporting() override { return std::nullopt; }
  void startInitialSession() override {}
  void handleSessionDefiningEvent(std::int64_t startTimeInMilliseconds) override {
    std::lock_guard guard(lock_);
    starts.push_back(startTimeInMilliseconds);
  }
  void endSessionExplicitly() override {}
  std::mutex lock_;
  std::vector<std::int64_t> starts;
};

// Keeps every event the controller hands over.
class RecordingSink final : public ReleasedEventSink {
 public:
  void takeReleasedEvent(std::shared_ptr<BeaconEventBuildable> event) override {
    std::lock_guard guard(lock_);
    events_.push_back(std::move(event));
  }
  // Returns a copy, so a test can walk the list while further events arrive. The events themselves
  // are shared, not cloned.
  std::vector<std::shared_ptr<BeaconEventBuildable>> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }
  // The user action events handed over, in order.
  std::vector<std::shared_ptr<UserActionEvent>> userActionEvents() const {
    // Works on the copy from events(), so the casts run without the lock. Events of other types
    // are skipped, and the order of arrival is kept.
    std::vector<std::shared_ptr<UserActionEvent>> result;
    for (const auto& event : events()) {
      if (auto ua = std::dynamic_pointer_cast<UserActionEvent>(event)) result.push_back(ua);
    }
    return result;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<BeaconEventBuildable>> events_;
};

// A timer manager that only records: expiries are sent by the test, and `current` says whether
// the generation they carry is the slot's last start.
class RecordingTimers final : public UserActionTimerManaging {
 public:
  std::shared_ptr<UserActionTimerDelegate> delegate() const override { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UserActionTimerDelegate> delegate) override {
    // Held weakly because the controller is given the timers: a strong pointer back could keep
    // both alive. delegate() returns null once the controller is gone.
    delegate_ = std::move(delegate);
  }
  void startDecisionTimerAfter(std::int64_t ms) override {
    add("start decision " + std::to_string(ms));
  }
  void cancelDecisionTimer() override { add("cancel decision"); }
  void startIdleTimerAfter(std::int64_t ms) override { add("start idle " + std::to_string(ms)); }
  void cancelIdleTimer() override { add("cancel idle"); }
  void startMaxDurationTimerAfter(std::int64_t ms) override {
    add("start max " + std::to_string(ms));
  }
  void cancelMaxDurationTimer() override { add("cancel max"); }
  void cancelAll() override { add("cancel all"); }
  // The timer kind is ignored, so one number serves all slots. With `current` at 1, an expiry
  // carrying generation 1 counts as live and one carrying 2 as stale; a test changes `current` to
  // turn this round.
  bool isCurrent(UserActionTimerKind, std::uint64_t generation) const override {
    return generation == current;
  }
  std::vector<std::string> calls;
  std::uint64_t current = 1;

 private:
  void add(std::string call) { calls.push_back(std::move(call)); }
  std::weak_ptr<UserActionTimerDelegate> delegate_;
};

// A tap as the touch path hands it over: a hybrid event, which the controller can tag.
inline std::shared_ptr<HybridEvent> tapEvent(std::optional<platform::Value> detectedName,
                                             std::int64_t start, std::int64_t duration) {
  platform::ValueDict attributes{{"characteristics.has_user_interaction", platform::Value(true)},
                                 {"interaction.type", platform::Value("touch")},
                                 {"start_time", platform::Value(start)},
                                 {"duration", platform::Value(duration)}};
  // Without a detected name the key is left out altogether, which is not the same as a key holding
  // an empty value.
  if (detectedName) attributes["ui_element.responder.detected_name"] = *detectedName;
  return std::make_shared<HybridEvent>(std::move(attributes));
}

// The controller over the real timers on the main run loop (or recording ones), a real property
// store, fakes of the configuration, session store, privacy and user sessions, and a recording
// delegate. The manual clock starts at kUserActionT0.
class UserActionTest : public PropertyStoreTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, since the property store made next comes from it.
    PropertyStoreTest::SetUp();
    properties_ = std::shared_ptr<PropertyManager>(makeStore());
  }

  std::shared_ptr<UserActionController> make(
      std::shared_ptr<UserActionTimerManaging> timers = nullptr) {
    if (!timers) {
      // Three separate timers, matching the decision, idle and maximum duration timers of the
      // interface, so one can run while another is cancelled.
      timers = UserActionTimer::make(CoreTimer::make(), CoreTimer::make(), CoreTimer::make());
    }
    // config_ is passed twice because one object plays both roles: the managed configuration and
    // the generation 3 switches.
    UserActionGate gate(config_, config_, sessions_, properties_, privacy_, log_);
    controller_ = std::make_shared<UserActionController>(
        config_, log_, UIACacheManager(log_), timers, std::make_shared<ClockTimeline>(),
        Dispatching::serial(UserActionController::kQueueLabel), UserActionRegistry(log_),
        std::move(gate), userSessions_);
    // Possible only now: the controller takes the timers in its constructor, so they have to exist
    // before it and learn of it afterwards. Without this step their expiries would reach nobody.
    timers->setDelegate(controller_);
    controller_->setReleasedEventSink(sink_);
    return controller_;
  }

  std::int64_t nowMs() const {
    // The fraction below a millisecond is cut off, not rounded: 1700000000.25 s gives
    // 1700000000250.
    return static_cast<std::int64_t>(platform::Date::now().timeIntervalSince1970() * 1000);
  }
  // Runs the main loop and moves the manual clock along with it, so pump(0.2) also puts nowMs()
  // 200 ms later.
  static void pump(double seconds) { platform::RunLoop::main().runFor(seconds); }
  // A qualifying tap that ends now.
  void tap(const std::string& name = "Pay") {
    // With a duration of 0 the start and the end of the tap are the same instant. make() must have
    // run before, or controller_ is null.
    controller_->delay(tapEvent(platform::Value(name), nowMs(), 0));
  }
  UserActionController::Snapshot state() const { return controller_->snapshot(); }
  bool logged(const std::string& line) const { return log_->contains(line); }

  // Declared ahead of the other members so that it is built before them and destroyed after them;
  // objects that read the time while being built or torn down still see the manual clock.
  platform::ScopedManualClock clock_{0, kUserActionT0};
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<UserActionConfig> config_ = std::make_shared<UserActionConfig>();
  std::shared_ptr<FakeSessionStore> sessions_ = std::make_shared<FakeSessionStore>();
  std::shared_ptr<FakePrivacy> privacy_ = std::make_shared<FakePrivacy>();
  std::shared_ptr<RecordingSessions> userSessions_ = std::make_shared<RecordingSessions>();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<PropertyManager> properties_;
  std::shared_ptr<UserActionController> controller_;
};

}  // namespace qvx

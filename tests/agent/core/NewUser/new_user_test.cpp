/*
 * Follows the new-user event from the stored flag to the hand-over. NewUserChecker seeds the flag
 * in the user defaults, and NewUserReporter, on each evaluation, hands an event to the
 * communication manager if the flag is set and both privacy and the manager allow it. The flag is
 * cleared only after the manager accepts the event. The tests therefore call initialize before the
 * first evaluation, then watch the fake manager's events, the stored flag and the log. The last
 * two tests run evaluations on several threads, where still only one event may go out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/Contracts/proxy_data_privacy_change.h"
#include "agent/ios-core/NewUser/new_user_checker.h"
#include "agent/ios-core/NewUser/new_user_reporter.h"
#include "agent/ios-core/NewUser/proxy_new_session_started.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/user_defaults.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

// Keeps every event handed to it, accepted or not, so count() gives the number of hand-overs. The
// ready flag is atomic because canScheduleEvents reads it without the mutex; holdInSchedule and
// entered are the means by which a test stops a hand-over halfway.
class FakeCommunicationManager final : public CommunicationManagerProtocol {
 public:
  bool canScheduleEvents() const override { return ready.load(); }
  bool schedule(std::shared_ptr<BeaconEventBuildable> event) override {
    std::unique_lock lock(mutex);
    events.push_back(event);
    entered = true;
    // Wakes the test waiting for entered, and also a hand-over held earlier: with a second event
    // in the list its wait ends. A reporter that sends twice thus fails on the count instead of
    // hanging.
    changed.notify_all();
    // Only the first hand-over is held, so a second one shows up as a second event.
    changed.wait(lock, [&] { return !holdInSchedule || events.size() > 1; });
    return accept;
  }
  void start() override {}
  void stop() override {}

  std::size_t count() {
    std::lock_guard lock(mutex);
    return events.size();
  }

  std::atomic<bool> ready{true};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<BeaconEventBuildable>> events;
  bool accept = true;
  bool holdInSchedule = false;
  bool entered = false;
};

// One switch answers the three permission questions. The collection level stays at performance
// whatever the switch says.
class FakePrivacy final : public DataPrivacyManagerInternalProtocol {
 public:
  DataCollectionLevel dataCollectionLevel() override { return DataCollectionLevel::performance; }
  bool shouldAllowViewContextTracking() override { return allow; }
  bool shouldEnrichGeolocation() override { return false; }
  bool shouldAllowUserActions() override { return allow; }
  bool shouldAllowEventsReporting() override { return allow; }
  bool isCrashReportingOptedIn() override { return false; }
  std::atomic<bool> allow{true};
};

class NewUserTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::AppSandbox::setUpFresh("NewUserApp"); }

  // The reporter shares checker_ with the test, so seeding through checker_ is what the reporter
  // sees. It is not yet a listener of either proxy; a test that needs notifications registers it.
  std::shared_ptr<NewUserReporter> makeReporter() {
    checker_ = std::make_shared<NewUserChecker>(platform::UserDefaults::standard(), logger_);
    return std::make_shared<NewUserReporter>(checker_, manager_, privacy_, privacyChanges_,
                                             newSessions_, logger_);
  }
  // Reads the defaults directly rather than asking the checker, so the tests see what was really
  // saved.
  platform::Value storedFlag() {
    return platform::UserDefaults::standard().objectForKey(NewUserChecker::kIsNewUserKey);
  }

  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<FakeCommunicationManager> manager_ = std::make_shared<FakeCommunicationManager>();
  std::shared_ptr<FakePrivacy> privacy_ = std::make_shared<FakePrivacy>();
  std::shared_ptr<ProxyDataPrivacyChange> privacyChanges_ =
      std::make_shared<ProxyDataPrivacyChange>();
  std::shared_ptr<ProxyNewSessionStarted> newSessions_ = std::make_shared<ProxyNewSessionStarted>();
  std::shared_ptr<NewUserChecker> checker_;
};

TEST_F(NewUserTest, AFreshInstallationSendsOneEventAndThenIsNoLongerNew) {
  auto reporter = makeReporter();
  checker_->initialize();
  EXPECT_EQ(storedFlag(), platform::Value(true));
  EXPECT_TRUE(logger_->contains(
      "info: NewUserChecker.initialize: new user detected=true (legacyFlag present=false); "
      "'com.quorvane.rum.is_new_user' saved as true"));

  reporter->evaluate(std::nullopt);
  ASSERT_EQ(manager_->count(), 1u);
  EXPECT_EQ(manager_->events[0]->attributes(),
            (platform::ValueDict{{"characteristics.is_new_user", platform::Value(true)}}));
  EXPECT_EQ(manager_->events[0]->dispatchType(), DispatchType::normal);
  EXPECT_EQ(storedFlag(), platform::Value(false));

  // Called directly, since the reporter is not registered with the proxy in this test.
  reporter->newSessionStarted();
  checker_->initialize();  // a later start
  EXPECT_TRUE(logger_->contains("all: NewUserChecker.initialize: already seeded, skipping"));
  EXPECT_EQ(manager_->count(), 1u);
}

TEST_F(NewUserTest, TheOlderGenerationsMarkerMeansNotNew) {
  platform::UserDefaults::standard().setObject(platform::Value("1"),
                                               NewUserChecker::kLegacyFirstVisitKey);
  auto reporter = makeReporter();
  checker_->initialize();
  EXPECT_EQ(storedFlag(), platform::Value(false));
  // Reporting is allowed and the manager is ready, so only the flag can be holding the event back.
  reporter->evaluate(true);
  EXPECT_EQ(manager_->count(), 0u);
}

TEST_F(NewUserTest, DeferredUntilPrivacyAndTheManagerAllowIt) {
  auto reporter = makeReporter();
  checker_->initialize();
  privacyChanges_->addListener(reporter);
  newSessions_->addListener(reporter);

  privacy_->allow = false;
  reporter->evaluate(std::nullopt);
  EXPECT_TRUE(
      logger_->contains("all: new_user event deferred: not eligible yet (allowsReporting=false, "
                        "canScheduleEvents=true)"));
  privacyChanges_->dataPrivacyDidChange(0, true);  // still off
  EXPECT_EQ(manager_->count(), 0u);

  manager_->ready = false;
  // privacy_->allow is still false, yet the expected log line says allowsReporting=true: the level
  // passed with the change decides here, not the privacy manager's answer.
  privacyChanges_->dataPrivacyDidChange(1, false);  // performance, but the manager is not ready
  EXPECT_TRUE(
      logger_->contains("all: new_user event deferred: not eligible yet (allowsReporting=true, "
                        "canScheduleEvents=false)"));
  EXPECT_EQ(manager_->count(), 0u);

  manager_->ready = true;
  privacy_->allow = true;
  // A new session brings no level with it, so the privacy switch is turned on first, as well as
  // the manager.
  newSessions_->newSessionStarted();
  EXPECT_EQ(manager_->count(), 1u);
  EXPECT_EQ(storedFlag(), platform::Value(false));
}

TEST_F(NewUserTest, AnEventTheManagerDiscardsIsSentAgainLater) {
  auto reporter = makeReporter();
  checker_->initialize();
  // A refused event must leave the flag true. The second evaluation then sends again, which makes
  // two hand-overs, and only that one clears the flag.
  manager_->accept = false;
  reporter->evaluate(true);
  EXPECT_EQ(storedFlag(), platform::Value(true));

  manager_->accept = true;
  reporter->evaluate(true);
  EXPECT_EQ(manager_->count(), 2u);
  EXPECT_EQ(storedFlag(), platform::Value(false));
}

TEST_F(NewUserTest, AnEvaluationDuringAHandOverSendsNothing) {
  auto reporter = makeReporter();
  checker_->initialize();
  manager_->holdInSchedule = true;
  std::thread first([&] { reporter->evaluate(true); });
  {
    std::unique_lock lock(manager_->mutex);
    // Makes sure the other thread is the one inside schedule. Otherwise this thread could be held
    // there itself and never reach the lines that release the hold.
    manager_->changed.wait(lock, [&] { return manager_->entered; });
  }
  reporter->evaluate(true);  // a privacy change while the first hands the event over
  {
    std::lock_guard lock(manager_->mutex);
    // Changed under the mutex, so the held thread cannot check the old value and then miss the
    // notification.
    manager_->holdInSchedule = false;
  }
  manager_->changed.notify_all();
  // Joined before the last evaluation, so that one runs after the first hand-over has completely
  // finished.
  first.join();
  reporter->evaluate(true);  // and one after it
  EXPECT_EQ(manager_->count(), 1u);
}

TEST_F(NewUserTest, ManyEvaluationsAtOnceSendOneEvent) {
  auto reporter = makeReporter();
  checker_->initialize();
  constexpr int kThreads = 8;
  // Each of the eight threads counts the latch down once and waits, so none evaluates before all
  // have started. The count must equal the number of threads, or they would wait forever.
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      reporter->evaluate(true);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(manager_->count(), 1u);
}

}  // namespace
}  // namespace qvx

/*
 * Tests how the privacy manager turns the answers of two callbacks into a collection level,
 * feature gates and a crash-reporting opt-in, and how it announces changes to listeners through a
 * proxy. Announcements arrive asynchronously, so the listeners here record under a lock and tests
 * wait for a number of deliveries instead of sleeping. Two points in time matter: the values and
 * the set of recipients are fixed when an announcement is taken, not when it is delivered. One
 * listener that blocks on purpose makes that gap visible.
 */
#include "agent/ios-core/DataPrivacy/data_privacy_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"

namespace qvx {
namespace {

using Pair = std::pair<int, bool>;

// Records what it is told; waits (for real events, not for time) until enough has arrived.
class RecordingListener : public DataPrivacyChangeListener {
 public:
  // The manager is borrowed, not owned, so it has to outlive any delivery to this listener.
  // Without it, each recorded gate is empty.
  explicit RecordingListener(DataPrivacyManager* readBack = nullptr) : readBack_(readBack) {}

  void dataPrivacyDidChange(int level, bool crashReportingEnabled) override {
    std::optional<bool> gate;
    // Calls back into the manager before taking the mutex, so the lock is never held during a
    // foreign call. Since level reads take a turn on the privacy queue, this can only finish if
    // the delivery does not occupy that queue.
    if (readBack_ != nullptr) gate = readBack_->shouldAllowEventsReporting();
    std::lock_guard guard(mutex_);
    received_.emplace_back(level, crashReportingEnabled);
    gates_.push_back(gate);
    changed_.notify_all();
  }

  // Gives up after 30 seconds and returns a copy of whatever has arrived, so a lost delivery shows
  // up as a failed comparison and not as a hanging test. The predicate also covers deliveries made
  // before the wait began.
  std::vector<Pair> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return received_.size() >= count; });
    return received_;
  }

  std::vector<std::optional<bool>> gates() {
    std::lock_guard guard(mutex_);
    return gates_;
  }

 private:
  DataPrivacyManager* readBack_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Pair> received_;
  std::vector<std::optional<bool>> gates_;
};

// Keeps the listener queue busy in its first call until released.
class HoldingListener : public DataPrivacyChangeListener {
 public:
  // A latch stays open once it reaches zero, so after the release the later deliveries to this
  // listener pass straight through.
  void dataPrivacyDidChange(int, bool) override { release.wait(); }
  std::latch release{1};
};

class DataPrivacyManagerTest : public ::testing::Test {
 protected:
  // Declared before the manager, whose initializer takes it; tests add listeners here and announce
  // through the manager.
  std::shared_ptr<ProxyDataPrivacyChange> proxy_ = std::make_shared<ProxyDataPrivacyChange>();
  std::shared_ptr<DataPrivacyManager> manager_ = std::make_shared<DataPrivacyManager>(
      Assembly::shared().getLogger(), proxy_, Dispatching::serial(DataPrivacyManager::kQueueLabel));
};

TEST_F(DataPrivacyManagerTest, CallbackAnswersGiveTheLevelAndTheGates) {
  struct Case {
    std::optional<int64_t> answer;  // none: no callback installed
    DataCollectionLevel level;
    bool viewContext, geolocation, userActions, events;
  };
  // Values outside 0 to 2 behave like a missing callback and switch everything off. Geolocation is
  // the only gate that separates level 1 from level 2.
  const Case cases[] = {
      {std::nullopt, DataCollectionLevel::off, false, false, false, false},
      {-1, DataCollectionLevel::off, false, false, false, false},
      {0, DataCollectionLevel::off, false, false, false, false},
      {1, DataCollectionLevel::performance, true, false, true, true},
      {2, DataCollectionLevel::userBehavior, true, true, true, true},
      {3, DataCollectionLevel::off, false, false, false, false},
  };
  for (const auto& c : cases) {
    if (c.answer) {
      manager_->setDataCollectionLevelCallback([value = *c.answer] { return value; });
    } else {
      manager_->setDataCollectionLevelCallback(nullptr);
    }
    const auto label = c.answer ? std::to_string(*c.answer) : std::string("none");
    EXPECT_EQ(manager_->dataCollectionLevel(), c.level) << label;
    EXPECT_EQ(manager_->shouldAllowViewContextTracking(), c.viewContext) << label;
    EXPECT_EQ(manager_->shouldEnrichGeolocation(), c.geolocation) << label;
    EXPECT_EQ(manager_->shouldAllowUserActions(), c.userActions) << label;
    EXPECT_EQ(manager_->shouldAllowEventsReporting(), c.events) << label;
  }
}

TEST_F(DataPrivacyManagerTest, OptInFollowsItsCallbackAndIsFalseWithoutOne) {
  EXPECT_FALSE(manager_->isCrashReportingOptedIn());
  bool optedIn = true;
  // Captures by reference so that the flip below is seen, which shows that the answer is asked for
  // on each read and not cached.
  manager_->setCrashReportingOptInCallback([&] { return optedIn; });
  EXPECT_TRUE(manager_->isCrashReportingOptedIn());
  optedIn = false;
  EXPECT_FALSE(manager_->isCrashReportingOptedIn());
}

TEST_F(DataPrivacyManagerTest, MissingCallbacksAreReportedAsSelfMonitoringEvents) {
  std::vector<std::pair<std::string, std::string>> events;
  std::mutex eventsMutex;
  Assembly::shared().getLegacySelfMonitoringManager()->setLegacySelfMonitoringProvider(
      [&](std::string_view name, std::string_view message) {
        std::lock_guard guard(eventsMutex);
        events.emplace_back(name, message);
        return true;
      });
  manager_->dataCollectionLevel();
  manager_->setDataCollectionLevelCallback([] { return int64_t{7}; });
  // A gate asks for the level as well, so this call is what reports the undefined value 7;
  // installing the callback reports nothing by itself.
  manager_->shouldAllowUserActions();
  manager_->isCrashReportingOptedIn();
  // The self-monitoring manager is shared by the whole process, and the provider refers to locals
  // of this test, so it must be removed before they go out of scope.
  Assembly::shared().getLegacySelfMonitoringManager()->setLegacySelfMonitoringProvider(nullptr);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CoreAgentDataCollectionLevelCallbackSetupError",
       "Data Privacy callback for data collection level not setup correctly, using off as "
       "default."},
      {"CoreAgentDataCollectionLevelUndefinedValueError",
       "Undefined data collection level set, using off as default."},
      {"CoreAgentCrashReportingOptInCallbackSetupError",
       "Data Privacy callback not setup correctly, crash reporting not opted in."},
  };
  EXPECT_EQ(events, expected);
}

TEST_F(DataPrivacyManagerTest, ChangesReachEveryLiveListenerOnceWithThePairReadAtTheAnnouncement) {
  int64_t level = 2;
  manager_->setDataCollectionLevelCallback([&] { return level; });
  manager_->setCrashReportingOptInCallback([] { return true; });
  auto first = std::make_shared<RecordingListener>();
  auto freed = std::make_shared<RecordingListener>();
  auto second = std::make_shared<RecordingListener>();
  // The braced list holds copies of the shared pointers, but they end with the loop. The reset
  // that follows thus drops the test's last reference, and the proxy must cope with a listener
  // that is gone.
  for (const auto& listener : {first, freed, second}) proxy_->addListener(listener);
  freed.reset();

  manager_->notifyDataPrivacyChanged();
  // Answers that change after the announcement do not change what the listeners receive.
  manager_->setDataCollectionLevelCallback([] { return int64_t{0}; });
  manager_->notifyDataPrivacyChanged();

  const std::vector<Pair> expected = {{2, true}, {0, true}};
  // The first pair keeps level 2 although the callback already answers 0 by the time of the second
  // announcement, and the pairs arrive in the order announced.
  EXPECT_EQ(first->waitFor(2), expected);
  EXPECT_EQ(second->waitFor(2), expected);
}

TEST_F(DataPrivacyManagerTest, WhoIsToldIsFixedWhenThePrivacyQueueTakesTheAnnouncement) {
  // Atomic because the test thread changes it while the callback may be reading it on a queue.
  std::atomic<int64_t> level{1};
  manager_->setDataCollectionLevelCallback([&] { return level.load(); });
  manager_->setCrashReportingOptInCallback([] { return true; });
  auto holding = std::make_shared<HoldingListener>();
  proxy_->addListener(holding);
  manager_->notifyDataPrivacyChanged();  // its delivery holds the listener queue
  level = 2;
  manager_->notifyDataPrivacyChanged();
  manager_->dataCollectionLevel();  // queued behind the second announcement's privacy-queue turn

  auto late = std::make_shared<RecordingListener>();
  // Joins after the second announcement was taken but while its delivery is still stuck behind the
  // holding listener. Were recipients looked up at delivery, this listener would receive {2, true}
  // first; it must see only the third announcement, {0, true}.
  proxy_->addListener(late);
  holding->release.count_down();
  level = 0;
  manager_->notifyDataPrivacyChanged();

  EXPECT_EQ(late->waitFor(1), (std::vector<Pair>{{0, true}}));
}

TEST_F(DataPrivacyManagerTest, AListenerMayReadTheGates) {
  manager_->setDataCollectionLevelCallback([] { return int64_t{1}; });
  manager_->setCrashReportingOptInCallback([] { return false; });
  auto listener = std::make_shared<RecordingListener>(manager_.get());
  proxy_->addListener(listener);

  manager_->notifyDataPrivacyChanged();

  EXPECT_EQ(listener->waitFor(1), (std::vector<Pair>{{1, false}}));
  // Level 1 permits event reporting, so the gate read during the delivery is true even though
  // crash reporting is not opted in.
  EXPECT_EQ(listener->gates(), (std::vector<std::optional<bool>>{true}));
}

}  // namespace
}  // namespace qvx

/*
 * Tests how the hang detector pings the main thread, stores a report when a ping stays unanswered
 * for two seconds, and deletes or sends that report later. A fake main queue holds the pings until
 * the test releases them, and a manual clock decides how long they were held, so no test waits for
 * real time-outs. The detector's loop runs on another thread; tests therefore wait for a count of
 * pings, writes or clears before they move the clock or check a result. The fixture shares its
 * fakes between detectors, and the start checks swap the loop for a background queue that drops
 * it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/ios-core/ANRDetection/anr_detector.h"
#include "agent/ios-core/AppState/app_state_tracker_protocol.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Persistence/json_data_store.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/time/clock.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/core/CrashReporting/crash_fakes.h"
#include "tests/agent/core/Events/event_fixtures.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using crashtesting::FakeEnricher;
using crashtesting::RecordingCommunicationManager;

// The agent clock on the platform clock (a manual clock moves it).
class PlatformTimeline final : public TimelineProtocol {
 public:
  platform::Date agentTime() const override { return platform::Date::withTimeIntervalSince1970(platform::wallTimeNow()); }
};

// The main queue of the test: holds every ping until the test lets it run.
class HeldMainQueue final : public DispatchingProtocol {
 public:
  // The real main queue is only handed out here; blocks given to async and asyncAfter never reach
  // it.
  const std::shared_ptr<platform::DispatchQueue>& queue() const override { return platform::DispatchQueue::main(); }
  void sync(const std::function<void()>& execute) const override { execute(); }
  void async(std::function<void()> execute) const override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (passThrough_) {
      // The block runs without the lock, since it may post again and would then deadlock on the
      // same mutex. Blocks run this way are not counted in posted_.
      lock.unlock();
      execute();
      return;
    }
    held_.push_back(std::move(execute));
    ++posted_;
    changed_.notify_all();
  }
  // The delay is ignored: a delayed block is held or run just as an immediate one.
  void asyncAfter(platform::DispatchTime, std::function<void()> execute) const override { async(std::move(execute)); }

  // Waits until `count` pings were posted in all.
  void waitForPings(int count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is a running total that releasing does not lower, so a test asks for 1, 2, 3 in
    // turn. It blocks for good if the ping never comes.
    changed_.wait(lock, [&] { return posted_ >= count; });
  }
  int posted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
  }
  void releaseAll(bool passThroughFromNowOn = false) const {
    std::deque<std::function<void()>> blocks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taking the blocks and setting the mode under one lock leaves no gap: a block posted
      // concurrently is either in this batch or sees the new mode.
      blocks.swap(held_);
      passThrough_ = passThroughFromNowOn;
    }
    // Runs outside the lock, as a released block may wake code that posts the next ping.
    for (auto& block : blocks) block();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::deque<std::function<void()>> held_;
  mutable int posted_ = 0;
  mutable bool passThrough_ = false;
};

// Keeps the last event in memory and counts calls, so a test can wait for the detector's thread to
// write or clear instead of sleeping. Both counts are running totals, and a clear counts even when
// nothing was stored.
class MemoryStore final : public JSONDataStoreProtocol<BeaconEvent> {
 public:
  bool isDataFileReachable() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_.has_value();
  }
  std::optional<BeaconEvent> read() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_;
  }
  bool persist(const BeaconEvent& record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A newer event replaces the older one, as there is a single slot.
    stored_ = record;
    ++writes_;
    changed_.notify_all();
    return true;
  }
  void clear() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stored_.reset();
    ++clears_;
    changed_.notify_all();
  }
  void waitForWrites(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return writes_ >= count; });
  }
  void waitForClears(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return clears_ >= count; });
  }
  int writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  int clears() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clears_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<BeaconEvent> stored_;
  int writes_ = 0;
  int clears_ = 0;
};

class Tracker final : public AppStateTrackerProtocol {
 public:
  AppStartReason appStartReason() override { return reason; }
  void trackAppState() override {}
  void atExit() override {}
  // With this default a start neither sends nor removes a stored event, so tests that ignore the
  // start reason begin undisturbed.
  AppStartReason reason = AppStartReason::noData;
};

class Debugger final : public DebuggerDetectorProtocol {
 public:
  bool isDebuggerAttached() override { return attached; }
  bool attached = false;
};

// A live report whose thread 3 is the crashed one.
class LiveReports final : public CrashReporting {
 public:
  bool hasPendingReport() override { return false; }
  std::optional<CrashReport> getLiveReport() override {
    platform::ParsedCrashReport r;
    r.signal = platform::CrashReportSignal{"SIGTRAP", std::string("SI_USER"), 0, 0};
    r.system = platform::CrashReportSystem{platform::Date::withTimeIntervalSince1970(10), "Linux", "x86_64"};
    r.threads.push_back({0, false, {0x10}, {}});
    // Marked as crashed and given registers on purpose: the hang test checks that the thread and
    // its register section appear in the stored text while the word "Crashed" does not.
    r.threads.push_back({3, true, {0x20}, {{"rip", 0x20}}});
    CrashReport report;
    report.reportText = *platform::formatCrashReportText(r);
    return report;
  }
};

// Only the crash opt-in varies; the other answers stay permissive, so a report that is not sent
// can be put down to this flag.
class OptIn final : public DataPrivacyManagerInternalProtocol {
 public:
  DataCollectionLevel dataCollectionLevel() override { return DataCollectionLevel::userBehavior; }
  bool shouldAllowViewContextTracking() override { return true; }
  bool shouldEnrichGeolocation() override { return true; }
  bool shouldAllowUserActions() override { return true; }
  bool shouldAllowEventsReporting() override { return true; }
  bool isCrashReportingOptedIn() override { return optedIn; }
  bool optedIn = true;
};

struct ANRFixture : ::testing::Test {
  std::shared_ptr<ANRDetector> detector(std::shared_ptr<DispatchingProtocol> background) {
    // Each detector gets a new handler over the shared store. What a handler remembers about a
    // possibly stored hang thus starts afresh, as in a new process.
    auto handler = std::make_shared<EnrichingANREventHandler>(manager, enricher, store, privacy, logger);
    // The 2.0 is the time-out in seconds, which the stored message shows as 2000 ms.
    return std::make_shared<ANRDetector>(
        tracker, std::make_shared<ANRReportProvider>(std::make_shared<LiveReports>(), std::make_shared<crashtesting::FixedMapping>()),
        main, std::move(background), 2.0, handler, debugger, logger, std::make_shared<PlatformTimeline>());
  }
  std::shared_ptr<HeldMainQueue> main = std::make_shared<HeldMainQueue>();
  std::shared_ptr<Tracker> tracker = std::make_shared<Tracker>();
  std::shared_ptr<RecordingCommunicationManager> manager = std::make_shared<RecordingCommunicationManager>();
  std::shared_ptr<FakeEnricher> enricher = std::make_shared<FakeEnricher>();
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<OptIn> privacy = std::make_shared<OptIn>();
  std::shared_ptr<Debugger> debugger = std::make_shared<Debugger>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

// Drops the loop: for the checks made at start.
class NoLoop final : public DispatchingProtocol {
 public:
  const std::shared_ptr<platform::DispatchQueue>& queue() const override { return platform::DispatchQueue::main(); }
  void sync(const std::function<void()>& execute) const override { execute(); }
  // Counting without running leaves only the work start() does itself, so the results can be
  // checked right after it returns.
  void async(std::function<void()>) const override { ++loops; }
  void asyncAfter(platform::DispatchTime, std::function<void()>) const override {}
  mutable int loops = 0;
};

TEST_F(ANRFixture, AHangIsStoredWithAllThreadsAndDeletedOnceTheMainThreadAnswers) {
  platform::ScopedManualClock clock;
  clock->setSleepsAdvanceClock(true);  // the loop's pause moves the clock itself
  auto d = detector(std::make_shared<Dispatching>(platform::DispatchQueue::global(platform::DispatchQoS::background)));
  d->start();
  EXPECT_TRUE(d->isMonitoring());

  main->waitForPings(1);
  clock->advance(1.5);  // held 1.5 s: answered in time
  main->releaseAll();
  // The second ping shows that the pass of the first one is over, so a count of zero writes is
  // final and not merely early.
  main->waitForPings(2);
  EXPECT_EQ(store->writes(), 0);

  // Ping 2 is already waiting here, so the whole advance counts towards its hold.
  clock->advance(2.0);  // held past the time-out
  store->waitForWrites(1);
  // Waiting for ping 3 before the next advance makes sure there is a new ping for that time to run
  // against.
  main->waitForPings(3);
  clock->advance(2.0);  // still held: a second detection replaces the first
  store->waitForWrites(2);
  main->waitForPings(4);
  const auto stored = store->read();
  ASSERT_TRUE(stored.has_value());
  const platform::ValueDict& a = stored->attributes();
  EXPECT_EQ(a.at("exception.message"), platform::Value("Application not responding for at least 2000 ms"));
  EXPECT_EQ(a.at("characteristics.has_anr"), platform::Value(true));
  const std::string text = *a.at("exception.stack_trace").asString();
  for (const char* line : {"\nException Type:  ANR\n", "\nException Codes: ANR at 0x0000000000000000\n",
                           "\n\n\nThread 0:\n", "\nThread 3:\n", "\nThread 3 with X86 Thread State (64-bit):\n"}) {
    // The line breaks in the patterns matter: "\nThread 3:\n" matches only a heading with nothing
    // after the number.
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("Crashed"), std::string::npos);
  EXPECT_TRUE(logger->contains("warning: main thread delay detected"));

  main->releaseAll();  // the main thread answers: the next ping deletes the hang
  // Clear 1 came from the answered first ping, when a file of an earlier run could not be ruled
  // out. Clear 2 removes the hang stored since.
  store->waitForClears(2);
  EXPECT_FALSE(store->isDataFileReachable());
  d->stop();
  // The repeated stop must be harmless; the count below expects a single "stopped" line.
  d->stop();
  // Answers what is still held and lets later pings run at once, so a loop finishing its last pass
  // is not left waiting for an answer.
  main->releaseAll(/*passThroughFromNowOn=*/true);
  int stopped = 0;
  for (const auto& line : logger->lines()) stopped += line == "all: stopped" ? 1 : 0;
  EXPECT_EQ(stopped, 1);
}

// Every answered ping clears: the file is removed only while it may hold a hang (one of an earlier
// run, or one stored since the last clear), not once a second for nothing.
TEST_F(ANRFixture, AClearRemovesTheFileOnlyWhileAHangMayBeStored) {
  auto handler = std::make_shared<EnrichingANREventHandler>(manager, enricher, store, privacy, logger);
  for (int ping = 0; ping < 3; ++ping) handler->clear();
  EXPECT_EQ(store->clears(), 1);  // what an earlier run may have left
  // Storing an event makes the next clear reach the store again: of the two that follow, only the
  // first does, which gives 2 in all.
  handler->handleEvent(ANRData{10, "report", 2.0, std::nullopt});
  ASSERT_EQ(store->writes(), 1);
  handler->clear();
  handler->clear();
  EXPECT_EQ(store->clears(), 2);
  EXPECT_FALSE(store->isDataFileReachable());
}

// Runs each loop on a thread of its own that the test can join.
class JoinableLoops final : public DispatchingProtocol {
 public:
  const std::shared_ptr<platform::DispatchQueue>& queue() const override { return platform::DispatchQueue::main(); }
  void sync(const std::function<void()>& execute) const override { execute(); }
  void async(std::function<void()> execute) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back(std::move(execute));
  }
  void asyncAfter(platform::DispatchTime, std::function<void()>) const override {}
  void join(std::size_t index) const {
    std::thread* thread;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The pointer stays valid after the lock is gone, because growing a std::deque at its end
      // does not move its elements. Joining under the lock would block any async call meanwhile.
      thread = &threads_.at(index);
    }
    thread->join();
  }

 private:
  mutable std::mutex mutex_;
  // Each thread has to be joined before this object goes, as destroying a joinable std::thread
  // ends the process.
  mutable std::deque<std::thread> threads_;
};

TEST_F(ANRFixture, AQuickStopAndStartLeavesOneLoop) {
  platform::ScopedManualClock clock;
  clock->setSleepsAdvanceClock(true);
  auto loops = std::make_shared<JoinableLoops>();
  auto d = detector(loops);
  d->start();
  main->waitForPings(1);
  // The first loop still waits for ping 1 here, so stop and start both happen within a single pass
  // of it.
  d->stop();
  d->start();
  main->waitForPings(2);
  main->releaseAll();  // both loops' pings answered: the first loop ends after its pass
  // Once the first loop has ended it can post nothing more, so the total of 3 below proves that
  // only the second loop went on.
  loops->join(0);
  main->waitForPings(3);
  EXPECT_EQ(main->posted(), 3);
  d->stop();
  main->releaseAll(/*passThroughFromNowOn=*/true);
  loops->join(1);
}

TEST_F(ANRFixture, AStoredHangIsSentOnlyAfterAnAbnormalEndAndWithOptIn) {
  struct Case {
    AppStartReason reason;
    bool optedIn;
    bool debugger;
    std::size_t sent;
    bool keptStored;
  };
  // After boom or foom the stored hang leaves the store, and it is sent only with opt-in. After
  // the other reasons it is neither sent nor removed. The last row shows that an attached debugger
  // outweighs a boom: nothing is sent, removed or started.
  const Case cases[] = {
      {AppStartReason::boom, true, false, 1, false},  {AppStartReason::foom, true, false, 1, false},
      {AppStartReason::foom, false, false, 0, false}, {AppStartReason::crash, true, false, 0, true},
      {AppStartReason::exit, true, false, 0, true},   {AppStartReason::noData, true, false, 0, true},
      {AppStartReason::boom, true, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reason));
    store->persist(BeaconEvent(std::nullopt, std::nullopt, "https://beacon", "app", DispatchType::normal,
                               {{"characteristics.has_anr", platform::Value(true)}}));
    // The communication manager is shared by all cases, so events sent in an earlier one would be
    // counted again.
    manager->scheduled.clear();
    tracker->reason = c.reason;
    privacy->optedIn = c.optedIn;
    debugger->attached = c.debugger;
    auto background = std::make_shared<NoLoop>();
    auto d = detector(background);
    d->start();
    EXPECT_EQ(manager->scheduled.size(), c.sent);
    EXPECT_EQ(store->isDataFileReachable(), c.keptStored);
    // The loop starts whether or not a stored hang was sent; only the debugger prevents it.
    EXPECT_EQ(background->loops, c.debugger ? 0 : 1);
    EXPECT_EQ(d->isMonitoring(), !c.debugger);
    d->start();  // while monitoring: nothing more
    EXPECT_EQ(background->loops, c.debugger ? 0 : 1);
    store->clear();
  }
}

}  // namespace
}  // namespace qvx

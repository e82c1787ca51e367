// The replay upload scheduler with its real run-loop timer, over a counting worker and flow
// factory: the manual clock moves, the main run loop is pumped.
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/time/manual_clock.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace scheduler_test {

// Returns a new recording operation per flow and counts them.
class CountingFlowFactory final : public SchedulerFlowOperationFactory {
 public:
  // The base gets null for all its dependencies, which is enough because the override below builds
  // its operation without them.
  CountingFlowFactory() : SchedulerFlowOperationFactory(nullptr, nullptr, nullptr, nullptr, nullptr) {}
  std::shared_ptr<platform::Operation> makeOperation(SchedulerFlowOperationType type) override {
    // Only requests for a whole scheduler flow are counted; another type still gets an empty
    // operation.
    if (type == SchedulerFlowOperationType::createSchedulerFlow) ++made;
    return platform::BlockOperation::make();
  }
  std::atomic<int> made{0};
};

// Keeps what is enqueued instead of running it.
class CollectingWorkable final : public Workable {
 public:
  // Operations are stored and never run, so count() is the number of flows handed over. The lock
  // is needed because a screenshot added on a capturing thread may also trigger a flow.
  void addOperation(std::shared_ptr<platform::Operation> operation) override {
    std::lock_guard guard(lock_);
    operations_.push_back(std::move(operation));
  }
  std::size_t count() const {
    std::lock_guard guard(lock_);
    return operations_.size();
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<platform::Operation>> operations_;
};

class SchedulerTest : public ::testing::Test {
 protected:
  // scheduler_ is built by its member initializer before this runs. It still logs to logger_, so
  // it cannot have taken the logger in its constructor.
  void SetUp() override {
    previousLogger_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
  }
  void TearDown() override {
    // The main run loop outlives the test, so the timer is stopped first. The property overrides
    // and the logger are shared by the whole process and are put back for the tests that follow.
    scheduler_->stopTimer();
    qvx::Assembly::shared().getPropertyManager()->reset();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previousLogger_);
  }

  // Flows enqueued so far.
  std::size_t flows() const { return workable_->count(); }
  // Moves the manual clock, firing the main run loop's timers on the way.
  static void pass(double seconds) { platform::RunLoop::main().runFor(seconds); }

  static std::string takenLine(std::int64_t size, std::int64_t total) {
    return "Screenshot taken with size: " + std::to_string(size) +
           " bytes. Total accumulated: " + std::to_string(total) + " bytes";
  }
  // 102400 bytes is 100 × 1024, the threshold of the scheduler built without a port.
  static constexpr const char* kThresholdLine =
      "Screenshot size threshold (102400 bytes) reached. Triggering sync and restarting timer.";

  // Declared before scheduler_, so the manual clock is in place when the scheduler is made and is
  // still there when it is destroyed.
  platform::ScopedManualClock clock_;
  std::shared_ptr<testing::RecordingLegacyLogger> logger_ =
      std::make_shared<testing::RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previousLogger_;
  std::shared_ptr<CollectingWorkable> workable_ = std::make_shared<CollectingWorkable>();
  std::shared_ptr<CountingFlowFactory> factory_ = std::make_shared<CountingFlowFactory>();
  std::shared_ptr<Scheduler> scheduler_ =
      std::make_shared<Scheduler>(workable_, 30.0, factory_, nullptr);
};

TEST_F(SchedulerTest, RestartingFiresOnceAtOnceThenEveryPeriodUntilStopped) {
  // A total left from before, to show that the restart sets it to 0 along with its first flow.
  scheduler_->setAccumulatedScreenshotSize(5000);
  scheduler_->restartTimer();
  EXPECT_EQ(flows(), 1u) << "the first flow waits for the period";
  EXPECT_EQ(factory_->made.load(), 1);
  EXPECT_EQ(scheduler_->accumulatedScreenshotSize(), 0);
  EXPECT_TRUE(scheduler_->hasTimer());
  // Each period is checked from both sides: nothing at 29.999 s, one flow 0.001 s later.
  pass(29.999);
  EXPECT_EQ(flows(), 1u);
  pass(0.001);
  EXPECT_EQ(flows(), 2u);
  pass(30);
  EXPECT_EQ(flows(), 3u);

  // A second restart replaces the timer: one period, counted from the restart.
  pass(10);
  // The old timer had 20 s left. If it survived the restart, it would add a flow within the next
  // 29.999 s.
  scheduler_->restartTimer();
  EXPECT_EQ(flows(), 4u);
  pass(29.999);
  EXPECT_EQ(flows(), 4u);
  pass(0.001);
  EXPECT_EQ(flows(), 5u);

  scheduler_->stopTimer();
  EXPECT_FALSE(scheduler_->hasTimer());
  // Four full periods, in which a timer that was still alive would have fired.
  pass(120);
  EXPECT_EQ(flows(), 5u);
  EXPECT_TRUE(logger_->records().empty()) << "the timer itself logs nothing";
}

// The total triggers when it reaches the threshold, not only when it passes it: 102400 does,
// 102399 does not, and 51200 + 51200 does with the second screenshot.
TEST_F(SchedulerTest, ScreenshotsReachingTheThresholdTriggerAndRestartThePeriod) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> sizes;
    bool triggers;
  };
  const Case cases[] = {
      {"one at the threshold", {102400}, true},
      {"one byte short", {102399}, false},
      {"two halves", {51200, 51200}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger_->clear();
    // Also clears the total of the case before. Otherwise the 102399 bytes of the second case
    // would make the first half of the third one trigger.
    scheduler_->restartTimer();
    // Taken after the restart, so the flow the restart itself enqueues is not counted.
    const std::size_t before = flows();
    pass(10);
    std::int64_t total = 0;
    std::vector<std::string> expected;
    for (std::int64_t size : c.sizes) {
      scheduler_->addScreenshotSize(size);
      total += size;
      expected.push_back(takenLine(size, total));
    }
    // The threshold line follows the line of the screenshot that reached it, so it comes last.
    if (c.triggers) expected.push_back(kThresholdLine);
    EXPECT_EQ(logger_->messages(), expected);
    for (const auto& record : logger_->records()) {
      EXPECT_EQ(record.category, static_cast<std::int64_t>(LogCategory::tracking));
      EXPECT_EQ(record.level, static_cast<std::int64_t>(LogLevel::all));
    }
    EXPECT_EQ(flows(), before + (c.triggers ? 1 : 0));
    EXPECT_EQ(scheduler_->accumulatedScreenshotSize(), c.triggers ? 0 : total);
    // The period runs from the trigger when there was one, from the restart otherwise.
    const double untilNext = c.triggers ? 30.0 : 20.0;
    // 10 s of the period are already gone. Without a trigger 20 s remain; a trigger starts a new
    // period of 30 s.
    pass(untilNext - 0.001);
    EXPECT_EQ(flows(), before + (c.triggers ? 1 : 0));
    pass(0.001);
    EXPECT_EQ(flows(), before + (c.triggers ? 2 : 1));
  }
}

// Without a timer, reaching the threshold is logged but enqueues no flow and resets nothing. The
// total goes on to 102400 + 10 = 102410, so the next screenshot logs the threshold again.
TEST_F(SchedulerTest, AStoppedSchedulerLogsTheThresholdEachTimeAndKeepsTheTotal) {
  scheduler_->addScreenshotSize(102400);
  scheduler_->addScreenshotSize(10);
  EXPECT_EQ(logger_->messages(),
            (std::vector<std::string>{takenLine(102400, 102400), kThresholdLine,
                                      takenLine(10, 102410), kThresholdLine}));
  EXPECT_EQ(flows(), 0u);
  EXPECT_FALSE(scheduler_->hasTimer());
  EXPECT_EQ(scheduler_->accumulatedScreenshotSize(), 102410);
  // The next trigger from any source resets it.
  scheduler_->triggerSchedulerFlow();
  // A direct trigger needs no timer, and it sets the total back to 0 as well.
  EXPECT_EQ(flows(), 1u);
  EXPECT_EQ(scheduler_->accumulatedScreenshotSize(), 0);
}

TEST_F(SchedulerTest, BackgroundHandsOnOnceAndForegroundStartsAnewAtOnce) {
  scheduler_->restartTimer();
  pass(12);
  // The app goes to the background: stop, then one flow.
  scheduler_->stopTimer();
  scheduler_->triggerSchedulerFlow();
  // One flow from the restart and one from the direct trigger; the trigger does not bring the
  // timer back.
  EXPECT_EQ(flows(), 2u);
  EXPECT_FALSE(scheduler_->hasTimer());
  pass(60);
  EXPECT_EQ(flows(), 2u);
  // Back to the foreground: one at once, then the period from here.
  scheduler_->restartTimer();
  EXPECT_EQ(flows(), 3u);
  // The 12 s that ran before the background do not count: the new period is a full 30 s.
  pass(29.999);
  EXPECT_EQ(flows(), 3u);
  pass(0.001);
  EXPECT_EQ(flows(), 4u);
}

TEST_F(SchedulerTest, TheThresholdIsTheOneReadAtConstruction) {
  struct Case {
    std::int64_t kilobytesAtConstruction;
    std::int64_t kilobytesLater;
    bool triggers;  // by 102400 bytes
  };
  const auto properties = qvx::Assembly::shared().getPropertyManager();
  // 100 KB is 102400 bytes, so the screenshot triggers although the property is raised later. 200
  // KB is 204800 bytes, so it does not, although the property is lowered to 100 KB.
  for (const Case c : {Case{100, 10000, true}, Case{200, 100, false}}) {
    SCOPED_TRACE(c.kilobytesAtConstruction);
    logger_->clear();
    // Must be set before the scheduler is made, because its constructor reads the threshold.
    properties->addOverrides(
        {{"QVXSyncImageKBThreshold", platform::Value(c.kilobytesAtConstruction)}});
    const auto scheduler = std::make_shared<Scheduler>(workable_, 30.0, factory_, agentPort());
    properties->addOverrides({{"QVXSyncImageKBThreshold", platform::Value(c.kilobytesLater)}});
    scheduler->restartTimer();
    const std::size_t before = flows();
    scheduler->addScreenshotSize(102400);
    EXPECT_EQ(flows(), before + (c.triggers ? 1 : 0)) << "the later value of the property was used";
    EXPECT_EQ(logger_->count("Screenshot size threshold (" +
                             std::to_string(c.kilobytesAtConstruction * 1024) + " bytes) reached."),
              c.triggers ? 1u : 0u);
    // TearDown stops only scheduler_. This one feeds the same workable_, so it is stopped before
    // the next case counts flows.
    scheduler->stopTimer();
  }
}

TEST_F(SchedulerTest, ScreenshotsFromFourThreadsWhileTheMainThreadRestarts) {
  constexpr int kRestarts = 50;
  std::atomic<bool> stop{false};
  std::vector<std::thread> capturers;
  for (int t = 0; t < 4; ++t) {
    capturers.emplace_back([this, &stop] {
      // 4 × 1000 × 10 bytes stay below the threshold: only restarts trigger.
      for (int n = 0; n < 1000 && !stop.load(); ++n) scheduler_->addScreenshotSize(10);
    });
  }
  // Each restart enqueues one flow and begins the period anew. Only 0.5 s of the 30 s pass in
  // between, so the timer never fires and the 50 flows all come from restarts.
  for (int i = 0; i < kRestarts; ++i) {
    scheduler_->restartTimer();
    pass(0.5);
  }
  stop = true;
  // The threads use scheduler_ through this, so they are joined before the results are read and
  // the fixture is torn down.
  for (auto& capturer : capturers) capturer.join();
  EXPECT_EQ(flows(), static_cast<std::size_t>(kRestarts));
  // Only an upper bound holds, 4 × 1000 × 10: restarts reset the total at unpredictable moments,
  // and stop may end the threads early.
  EXPECT_LE(scheduler_->accumulatedScreenshotSize(), 40000);
  EXPECT_EQ(logger_->count("threshold"), 0u);
}

}  // namespace scheduler_test
}  // namespace qvx::replay

/*
 * Tests the gate that answers whether a replay trigger may be recorded, is refused, or is handed
 * to a registered listener, depending on the app's flavour. The first fixture builds the gate from
 * functions that the test controls, so forwarded calls wait in a list and time is a counter. The
 * second takes the gate from the replay Assembly, with the agent's properties, the main queue and
 * the agent's clock behind it. Both replace the process-wide logger in SetUp and must put the old
 * one back in TearDown, or later tests would write into this recorder.
 */
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/threads/thread.h"
#include "platform/time/manual_clock.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger.h"
#include "replay/QuorvaneSessionReplay/vocabulary/capture_log.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace trigger_gate_test {

using Decision = ReplayEventTriggerDecision;
using qvx::testing::RecordingLegacyLogger;
using LogLine = RecordingLegacyLogger::Line;

// The first field of an expected log line: messages about the listener carry kTracking, the CAPLOG
// verdict lines carry kScreenshot.
constexpr std::int64_t kTracking = 134217728;
constexpr std::int64_t kScreenshot = 16777216;

// Notes each call with its key, its time and whether it came on the main thread. The mutex lets a
// test read the list while calls arrive on another thread.
class RecordingTriggerListener final : public QVXReplayEventTriggerListener {
 public:
  struct Call {
    std::string key;
    double timestamp = 0;
    bool onMainThread = false;
  };

  // The key is copied into a string because a string_view does not own its text and the record
  // outlives the call.
  void onReplayEventTrigger(std::string_view triggerKey, double timestamp) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::string(triggerKey), timestamp, platform::Thread::isMainThread()});
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Takes no lock itself: calls() locks and returns a copy, and locking the same std::mutex twice
  // on one thread is undefined behaviour.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const Call& call : calls()) out.push_back(call.key);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// A gate over a flavour and a capture-log switch that the test sets, whose listener calls wait in
// a list until the test runs them, and whose clock counts up by one per reading.
class TriggerGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old logger must be fetched before the recorder is registered, otherwise TearDown would
    // restore the recorder itself.
    previousLogger_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(recorder_);
  }
  void TearDown() override {
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previousLogger_);
  }

  void runQueuedCalls() {
    std::vector<std::function<void()>> queued;
    // The list is swapped out before it runs, so a call that queues another one does not change
    // the vector being walked; the new call waits for the next run. When the function returns, the
    // executed calls are destroyed along with whatever they hold.
    queued.swap(queued_);
    for (auto& call : queued) call();
  }

  std::vector<LogLine> lines() const { return recorder_->lines(); }

  std::string flavor_ = "pl";
  bool captureLog_ = true;
  // The gate's clock function adds one before it answers, so the first reading is 1001.
  double clock_ = 1000.0;
  std::vector<std::function<void()>> queued_;
  std::shared_ptr<RecordingLegacyLogger> recorder_ = std::make_shared<RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previousLogger_;
  // The functions capture this and read the members at each call, so a test can change flavor_ or
  // captureLog_ between two evaluations. The gate is declared last, so it is built after the
  // members it uses and destroyed before them.
  ReplayEventTriggerGate gate_{[this] { return flavor_; },
                               [this](std::function<void()> call) {
                                 queued_.push_back(std::move(call));
                               },
                               [this] { return clock_ += 1.0; },
                               std::make_shared<const ReplayEventTriggerPolicyProvider>(),
                               [this] { return captureLog_; }};
};

// What one trigger gives under "fl" and under "rn". Other flavours need no column because they
// allow every trigger.
struct TriggerRow {
  ReplayEventTrigger trigger;
  const char* raw;
  Decision flutter;
  Decision reactNative;
};

// The rows must follow the order of kAllReplayEventTriggers, since the first test compares the two
// by index. A new trigger needs its row at the same position. Note that the raw value of
// deviceOrientationChange is "deviceRotation".
const TriggerRow kTriggerRows[] = {
    {ReplayEventTrigger::appForeground, "appForeground", Decision::deny, Decision::eventForward},
    {ReplayEventTrigger::appBackground, "appBackground", Decision::deny, Decision::allow},
    {ReplayEventTrigger::viewDisplay, "viewDisplay", Decision::deny, Decision::deny},
    {ReplayEventTrigger::inputFieldEditing, "inputFieldEditing", Decision::deny, Decision::allow},
    {ReplayEventTrigger::keyboardShow, "keyboardShow", Decision::deny, Decision::eventForward},
    {ReplayEventTrigger::keyboardHide, "keyboardHide", Decision::deny, Decision::eventForward},
    {ReplayEventTrigger::deviceOrientationChange, "deviceRotation", Decision::deny,
     Decision::allow},
    {ReplayEventTrigger::tableReload, "tableReload", Decision::deny, Decision::deny},
    {ReplayEventTrigger::alertOrDialog, "alertOrDialog", Decision::deny, Decision::allow},
    {ReplayEventTrigger::scroll, "scroll", Decision::deny, Decision::eventForward},
    {ReplayEventTrigger::mapRegionChange, "mapRegionChange", Decision::deny, Decision::deny},
    {ReplayEventTrigger::webViewLoad, "webViewLoad", Decision::deny, Decision::eventForward},
    {ReplayEventTrigger::datePickerChange, "datePickerChange", Decision::deny, Decision::deny},
    {ReplayEventTrigger::switchToggle, "switchToggle", Decision::deny, Decision::eventForward},
};

TEST(ReplayEventTriggerTest, RawValuesNameEachTriggerExactly) {
  // Has to be an ASSERT: with different lengths the loop below could read past the end of the
  // shorter list.
  ASSERT_EQ(std::size(kTriggerRows), kAllReplayEventTriggers.size());
  for (std::size_t i = 0; i < std::size(kTriggerRows); ++i) {
    EXPECT_EQ(kAllReplayEventTriggers[i], kTriggerRows[i].trigger);
    EXPECT_EQ(rawValue(kTriggerRows[i].trigger), kTriggerRows[i].raw);
    EXPECT_EQ(replayEventTriggerFromRawValue(kTriggerRows[i].raw), kTriggerRows[i].trigger);
  }
  // The lookup takes raw values only. The enumerator's own name, another case and an empty string
  // all give nullopt.
  EXPECT_EQ(replayEventTriggerFromRawValue("deviceOrientationChange"), std::nullopt);
  EXPECT_EQ(replayEventTriggerFromRawValue("Scroll"), std::nullopt);
  EXPECT_EQ(replayEventTriggerFromRawValue(""), std::nullopt);
}

// Every trigger under "pl", "fl" and "rn" with a listener registered: the answer of evaluate, the
// listener's calls and the gate's lines. Flavours are compared exactly.
TEST_F(TriggerGateTest, FlavourTableDecidesEveryTrigger) {
  auto listener = std::make_shared<RecordingTriggerListener>();
  gate_.registerListener(listener);
  for (const TriggerRow& row : kTriggerRows) {
    SCOPED_TRACE(row.raw);
    // Only the exact strings "fl" and "rn" restrict anything: an empty flavour, capitals or a
    // trailing space all count as plain and allow the trigger.
    for (const char* plain : {"pl", "", "FL", "RN", "rn "}) {
      flavor_ = plain;
      EXPECT_EQ(gate_.decision(row.trigger), Decision::allow) << plain;
      EXPECT_TRUE(gate_.evaluate(row.trigger)) << plain;
    }
    flavor_ = "fl";
    EXPECT_EQ(gate_.decision(row.trigger), row.flutter);
    EXPECT_FALSE(gate_.evaluate(row.trigger));
    // Under "fl" every row is a refusal, so even with a listener registered nothing is handed
    // over.
    EXPECT_TRUE(queued_.empty());
    EXPECT_TRUE(recorder_->records().empty()) << "no line outside \"rn\"";

    flavor_ = "rn";
    EXPECT_EQ(gate_.decision(row.trigger), row.reactNative);
    EXPECT_TRUE(queued_.empty()) << "decision() forwards nothing";
    const bool allowed = gate_.evaluate(row.trigger);
    // A forward answers false just like a refusal: the caller must not record the event, because
    // the listener has been given it instead.
    EXPECT_EQ(allowed, row.reactNative == Decision::allow);
    const char* verdict = row.reactNative == Decision::allow  ? "ALLOW"
                          : row.reactNative == Decision::deny ? "DENY"
                                                              : "FORWARD";
    // One line for each evaluate(), for example "CAPLOG gate trigger=scroll verdict=FORWARD". The
    // earlier decision() call must add none, or the vectors would differ.
    EXPECT_EQ(lines(), (std::vector<LogLine>{{kScreenshot, 0, std::string("CAPLOG gate trigger=") +
                                                                  row.raw + " verdict=" + verdict}}));
    EXPECT_EQ(queued_.size(), row.reactNative == Decision::eventForward ? 1u : 0u);
    // Delivers the forwarded call and empties the queue, so that the next row starts with no
    // queued calls and, after the clear, with no lines.
    runQueuedCalls();
    recorder_->clear();
  }
  // Exactly the six rows marked eventForward under "rn", in table order. Refused and allowed
  // triggers do not reach the listener.
  EXPECT_EQ(listener->keys(), (std::vector<std::string>{"appForeground", "keyboardShow",
                                                        "keyboardHide", "scroll", "webViewLoad",
                                                        "switchToggle"}));
}

TEST_F(TriggerGateTest, AForwardedTriggerWithoutListenerIsAllowedWithBothLines) {
  flavor_ = "rn";
  // Scroll is an eventForward under "rn", but with nobody to take it the gate falls back to true,
  // so the event is recorded instead of being lost.
  EXPECT_TRUE(gate_.evaluate(ReplayEventTrigger::scroll));
  EXPECT_EQ(lines(),
            (std::vector<LogLine>{
                {kTracking, 0,
                 "[ReplayEventTriggerGate] eventForward \u2013 scroll (no listener registered)"},
                {kScreenshot, 0, "CAPLOG gate trigger=scroll verdict=ALLOW reason=no-receiver"}}));
  EXPECT_TRUE(queued_.empty());

  // With the capture log off only the verdict line goes.
  captureLog_ = false;
  recorder_->clear();
  EXPECT_TRUE(gate_.evaluate(ReplayEventTrigger::keyboardHide));
  // This trigger is a plain allow under "rn", so its only line would be the verdict. With the
  // capture log off it leaves nothing, and the single message expected below comes from
  // keyboardHide.
  EXPECT_TRUE(gate_.evaluate(ReplayEventTrigger::deviceOrientationChange));
  EXPECT_EQ(recorder_->messages(),
            std::vector<std::string>{
                "[ReplayEventTriggerGate] eventForward \u2013 keyboardHide (no listener registered)"});
}

TEST_F(TriggerGateTest, OneListenerAtATimeHeldWeakly) {
  const std::string replacing =
      "[ReplayEventTriggerGate] replacing existing replay event trigger listener \u2014 only one "
      "is supported per process";
  flavor_ = "rn";
  auto first = std::make_shared<RecordingTriggerListener>();
  auto second = std::make_shared<RecordingTriggerListener>();

  gate_.registerListener(first);
  gate_.registerListener(first);  // the same one again: silent
  EXPECT_TRUE(recorder_->records().empty());
  gate_.registerListener(second);
  EXPECT_EQ(lines(), (std::vector<LogLine>{{kTracking, 0, replacing}}));
  gate_.unregisterListener(first);  // not the current one: nothing changes
  // False means that the trigger was forwarded, so unregistering the replaced listener has left
  // the current one in its place.
  EXPECT_FALSE(gate_.evaluate(ReplayEventTrigger::keyboardShow));
  runQueuedCalls();
  EXPECT_TRUE(first->calls().empty());
  EXPECT_EQ(second->keys(), std::vector<std::string>{"keyboardShow"});

  gate_.unregisterListener(second);
  recorder_->clear();
  // With the current listener unregistered the slot is empty, and the same trigger that was
  // forwarded above is now allowed.
  EXPECT_TRUE(gate_.evaluate(ReplayEventTrigger::keyboardShow));
  EXPECT_EQ(recorder_->count("(no listener registered)"), 1u);

  // A listener its owner lets go of is gone from the slot; registering anew after it is silent.
  auto released = std::make_shared<RecordingTriggerListener>();
  gate_.registerListener(released);
  // Drops the only owner without unregistering. The gate must then act as if no listener were
  // there.
  released.reset();
  recorder_->clear();
  EXPECT_TRUE(gate_.evaluate(ReplayEventTrigger::switchToggle));
  EXPECT_EQ(recorder_->count("(no listener registered)"), 1u);
  // An expired listener does not count as an existing one, so taking its place logs no
  // replacement.
  gate_.registerListener(first);
  EXPECT_EQ(recorder_->count("replacing existing"), 0u);
}

TEST_F(TriggerGateTest, AQueuedCallKeepsItsListenerAndItsTimeAndCallsKeepTheirOrder) {
  flavor_ = "rn";
  auto listener = std::make_shared<RecordingTriggerListener>();
  std::weak_ptr<RecordingTriggerListener> watch = listener;
  gate_.registerListener(listener);
  EXPECT_FALSE(gate_.evaluate(ReplayEventTrigger::scroll));       // time 1001
  EXPECT_FALSE(gate_.evaluate(ReplayEventTrigger::webViewLoad));  // time 1002
  // From here on only the queued calls own the listener, as the gate's own reference is weak.
  listener.reset();
  ASSERT_FALSE(watch.expired()) << "the queued calls hold it";
  std::vector<RecordingTriggerListener::Call> calls;
  // Takes a share before the queue runs: the calls are destroyed as soon as they have run, and the
  // recorded list would go with the listener.
  auto held = watch.lock();
  runQueuedCalls();
  calls = held->calls();
  held.reset();
  // Once this last share is gone the listener is destroyed, which shows that neither the gate nor
  // a leftover call still holds it.
  EXPECT_TRUE(watch.expired());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].key, "scroll");
  // The time is read when the trigger is evaluated and travels with the queued call, so a late
  // delivery does not shift it.
  EXPECT_EQ(calls[0].timestamp, 1001.0);
  EXPECT_EQ(calls[1].key, "webViewLoad");
  EXPECT_EQ(calls[1].timestamp, 1002.0);
}

// The gate as the replay Assembly builds it: the agent's flavour read on every evaluation, the
// listener called on the main queue with the agent clock's time at evaluation.
class AssembledTriggerGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("TriggerGateApp");
    // The property manager is shared by the whole process, so overrides are cleared before each
    // test as well as after it.
    properties_->reset();
    previousLogger_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(recorder_);
    // Made under the system clock, so that the manual clock of a test does not become its
    // reference for later tests; under the manual clock it moves with it.
    qvx::Assembly::shared().getTimeline();
  }
  void TearDown() override {
    properties_->reset();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previousLogger_);
  }
  // Sets the flavour through the agent's property with its long name. The gate treats
  // "react_native" like "rn" and "flutter" like "fl" in the tests below.
  void setFlavor(const char* name) {
    properties_->addOverrides({{"QVXFlavor", platform::Value(name)}});
  }
  double agentTime() const {
    return qvx::Assembly::shared().getTimeline()->agentTime().timeIntervalSince1970();
  }

  std::shared_ptr<PropertyManager> properties_ = qvx::Assembly::shared().getPropertyManager();
  std::shared_ptr<RecordingLegacyLogger> recorder_ = std::make_shared<RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previousLogger_;
};

TEST_F(AssembledTriggerGateTest, ForwardedTriggersReachTheListenerOnMainWithTheirEvaluationTime) {
  platform::ScopedManualClock clock(1'000'000'000, 1'700'000'000.0);
  const auto gate = Assembly::shared().makeReplayEventTriggerGate();
  auto listener = std::make_shared<RecordingTriggerListener>();
  gate->registerListener(listener);

  setFlavor("react_native");
  // Read before the evaluation; the manual clock stands still in between, so the listener must
  // receive this very time.
  const double evaluatedAt = agentTime();
  EXPECT_FALSE(gate->evaluate(ReplayEventTrigger::keyboardShow));
  clock->advance(2.5);
  EXPECT_FALSE(gate->evaluate(ReplayEventTrigger::scroll));
  // Moves time on while both calls are still waiting. If the time were taken at delivery, both
  // would carry evaluatedAt + 7.5 instead of + 0 and + 2.5.
  clock->advance(5);
  EXPECT_TRUE(listener->calls().empty()) << "nothing before the main queue runs";

  // Another flavour takes effect at the next event.
  setFlavor("flutter");
  // Refused under "flutter" and allowed under "plain": neither adds a listener call, so the count
  // stays at two.
  EXPECT_FALSE(gate->evaluate(ReplayEventTrigger::keyboardShow));
  setFlavor("plain");
  EXPECT_TRUE(gate->evaluate(ReplayEventTrigger::keyboardShow));

  // The listener calls sit on the main queue, so the main run loop has to turn before they arrive.
  // The limit of 10 ends the wait if they do not.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return listener->calls().size() >= 2; }, 10));
  const auto calls = listener->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].key, "keyboardShow");
  EXPECT_DOUBLE_EQ(calls[0].timestamp, evaluatedAt);
  EXPECT_TRUE(calls[0].onMainThread);
  EXPECT_EQ(calls[1].key, "scroll");
  EXPECT_DOUBLE_EQ(calls[1].timestamp, evaluatedAt + 2.5);
  EXPECT_TRUE(calls[1].onMainThread);
  EXPECT_DOUBLE_EQ(agentTime(), evaluatedAt + 7.5);
}

// Listeners come and go on another thread while the main thread evaluates forwarded triggers:
// every trigger is either delivered or allowed with its line, and nothing races (TSan).
TEST_F(AssembledTriggerGateTest, RegisteringDuringEvaluation) {
  setFlavor("react_native");
  const auto gate = Assembly::shared().makeReplayEventTriggerGate();
  // Declared before the listeners that refer to it: queued calls may still count after the
  // registrar thread has ended.
  std::atomic<std::size_t> delivered{0};
  class CountingListener final : public QVXReplayEventTriggerListener {
   public:
    explicit CountingListener(std::atomic<std::size_t>& count) : count_(count) {}
    void onReplayEventTrigger(std::string_view, double) override { count_.fetch_add(1); }

   private:
    std::atomic<std::size_t>& count_;
  };
  std::atomic<bool> stop{false};
  std::thread registrar([&] {
    while (!stop.load()) {
      // A new listener each round, released at the end of the round. A trigger forwarded to it can
      // only be delivered because the queued call shares its ownership.
      auto listener = std::make_shared<CountingListener>(delivered);
      gate->registerListener(listener);
      // Gives the main thread a chance to evaluate while a listener is registered; without such a
      // moment hardly any trigger might be forwarded.
      std::this_thread::yield();
      gate->unregisterListener(listener);
    }
  });
  constexpr std::size_t kEvaluations = 2000;
  std::size_t forwarded = 0;
  for (std::size_t i = 0; i < kEvaluations; ++i) {
    // Both triggers are eventForward under "react_native", so false means a listener was found at
    // that moment and true means the slot was empty.
    if (!gate->evaluate(i % 2 ? ReplayEventTrigger::scroll : ReplayEventTrigger::keyboardShow)) {
      ++forwarded;
    }
  }
  stop = true;
  // Only the registrar has to be finished here. The listener calls are still queued for the main
  // thread and run in the wait below.
  registrar.join();
  // Waits for at least the forwarded number; the equality check that follows then also catches a
  // trigger delivered twice.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return delivered.load() >= forwarded; }, 10));
  EXPECT_EQ(delivered.load(), forwarded);
  // Each evaluation ends in one of two ways: if 1200 of the 2000 were forwarded, the other 800
  // must each have logged that no listener was there.
  EXPECT_EQ(recorder_->count("(no listener registered)"), kEvaluations - forwarded);
}

TEST_F(AssembledTriggerGateTest, TheCaptureLogSwitchIsDecidedOnce) {
  const bool first = isCaptureLogEnabled();
  // Picks the flavour that would give the opposite answer: "plain" if the switch is on,
  // "react_native" if it is off. A switch that read the flavour again would therefore change and
  // fail the next check.
  setFlavor(first ? "plain" : "react_native");
  EXPECT_EQ(isCaptureLogEnabled(), first);
  EXPECT_TRUE(captureLogEnabledForFlavor("rn"));
  EXPECT_TRUE(captureLogEnabledForFlavor("fl"));
  EXPECT_FALSE(captureLogEnabledForFlavor("pl"));
  EXPECT_FALSE(captureLogEnabledForFlavor("RN"));
}

}  // namespace trigger_gate_test
}  // namespace qvx::replay

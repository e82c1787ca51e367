/*
 * Drives the C functions and the CrossPlatformSessionReplay class over recording fakes, and checks
 * what reaches the logic, the log and the listeners. An event with image bytes goes to the generic
 * logic on the main thread; one without bytes first waits in the fake debouncer, where the test
 * settles or abandons it. Listener calls go through the main queue, so a test drains it before it
 * looks at what a listener heard. The fixture replaces process-wide registrations before a test
 * and puts the logger, switch, makers and overrides back after it, while a test that registers a
 * listener takes it out again itself.
 */
#include "replay/QuorvaneSessionReplay/assembly/cross_platform/cross_platform_session_replay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/threads/thread.h"
#include "platform/graphics/image_codec.h"
#include "platform/runtime/message_send.h"
#include "platform/runtime/runtime_functions.h"
#include "platform/runtime/selector.h"
#include "platform/time/manual_clock.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/cross_platform/qvx_replay_cross_platform.h"
#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/capture/ca_layer_settle_debouncer.h"
#include "replay/QuorvaneSessionReplay/capture/cross_platform_lifecycle_logic.h"
#include "replay/QuorvaneSessionReplay/capture/generic_logic.h"
#include "replay/QuorvaneSessionReplay/capture/resolution_logic.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/vocabulary/capture_log.h"
#include "tests/platform/graphics/test_images.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace cross_platform_test {

using platform::Bytes;
using qvx::testing::RecordingLegacyLogger;
using LogLine = RecordingLegacyLogger::Line;

// The category and level values that recorded log lines are compared with: kTracking (1 << 27) and
// kScreenshot (1 << 24) are categories, kAll, kWarning and kSevere are levels.
constexpr std::int64_t kTracking = 134217728;
constexpr std::int64_t kScreenshot = 16777216;
constexpr std::int64_t kAll = 0;
constexpr std::int64_t kWarning = 2;
constexpr std::int64_t kSevere = 3;

// A generic logic that records what it is asked and, when told to, refuses or reports completion.
class RecordingGenericLogic final : public GenericLogic {
 public:
  // One trackEvent call as it arrived. withCompletion tells the two paths apart: an event that
  // waited for the settle carries a completion, one with bytes does not.
  struct Call {
    std::string name;
    std::optional<std::int64_t> timestamp;
    std::optional<Bytes> bytes;
    bool withCompletion = false;
    // Sampled inside trackEvent, so it tells the thread the logic was called on, not the thread of
    // the test that reads the record.
    bool onMainThread = false;
  };

  // The base gets null arguments; the override below works on this class's own fields and does not
  // call into the base.
  RecordingGenericLogic() : GenericLogic(nullptr, nullptr) {}

  // Records the call before it decides the outcome, so a refused call is counted too. A completion
  // runs on the calling thread before this returns, and a refusal returns without running it.
  std::optional<ReplayError> trackEvent(const std::string& name,
                                        std::optional<std::int64_t> timestamp,
                                        std::optional<Bytes> screenshot,
                                        std::function<void()> completion) override {
    {
      // The lock ends with the inner block, before the completion runs; a completion that led back
      // to calls() under this non-recursive mutex would deadlock.
      std::lock_guard lock(mutex_);
      calls_.push_back({std::string(name), timestamp, screenshot, static_cast<bool>(completion),
                        platform::Thread::isMainThread()});
    }
    if (refuse) return ReplayError("GenericLogicError", 0, "refused");
    if (completion) completion();
    return std::nullopt;
  }
  // Returns a copy made under the lock, so a test can walk through it while another thread is
  // still recording.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Read outside the lock, so a test sets it before it sends the first event.
  bool refuse = false;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Has no lock, unlike the generic fake: the test that fills it calls the C function on its own
// thread and reads the list right after.
class RecordingResolutionLogic final : public ResolutionLogic {
 public:
  struct Call {
    std::int64_t orientation = 0;
    // Seconds since 1970, while the C function takes milliseconds: 1'700'000'123'456 arrives here
    // as 1'700'000'123.456.
    double seconds = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  RecordingResolutionLogic() : ResolutionLogic(nullptr, nullptr, nullptr) {}
  void trackCrossPlatformResolutionEvent(int orientation, platform::Date timestamp,
                                         std::shared_ptr<platform::UIImage> image) override {
    // A missing image is recorded as 0 by 0, so a nonzero size shows that a decoded image arrived.
    calls.push_back({orientation, timestamp.timeIntervalSince1970(),
                     image ? image->pixelWidth() : 0, image ? image->pixelHeight() : 0});
  }
  std::vector<Call> calls;
};

// Keeps every wait with its window; the test settles or abandons them.
class FakeSettleDebouncer final : public CALayerSettleDebouncer {
 public:
  // One pending wait. The test runs one of the two callbacks, completion through settleAll or
  // onAborted through abandonAll.
  struct Wait {
    SettleWindow window;
    std::function<void()> completion;
    std::function<void()> onAborted;
  };
  FakeSettleDebouncer() : CALayerSettleDebouncer() {}
  void waitForSettle(SettleWindow window, std::function<void()> completion,
                     std::function<void()> onAborted) override {
    waits.push_back({window, std::move(completion), std::move(onAborted)});
  }
  // The list is swapped out before the first completion runs. A completion that starts a new wait
  // then appends to the fresh list instead of the one being walked, and no wait can be run twice.
  void settleAll() {
    for (auto& wait : std::exchange(waits, {})) wait.completion();
  }
  // The same swap on the abort path; the completions are destroyed uncalled together with the
  // swapped-out list.
  void abandonAll() {
    for (auto& wait : std::exchange(waits, {})) wait.onAborted();
  }
  // Not locked: the tests send events without bytes, the ones that wait, from the test's own
  // thread only.
  std::vector<Wait> waits;
};

// Keeps what it is told under a lock, together with the thread it was told on.
class RecordingCompletionListener final : public QVXCaptureCompletionListener {
 public:
  struct Call {
    std::string name;
    std::int64_t timestamp = 0;
    bool onMainThread = false;
    // Lets a test compare whole lists of calls, thread flag included: an expected {"scroll", 1234,
    // true} also fails when the call came off the main thread.
    bool operator==(const Call&) const = default;
  };
  void onCaptureCompleted(std::string_view name, std::int64_t timestamp) override {
    std::lock_guard lock(mutex_);
    // The name is copied because a string_view does not own its characters and may dangle once the
    // call returns.
    calls_.push_back({std::string(name), timestamp, platform::Thread::isMainThread()});
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Keeps the trigger keys as owned strings and ignores the second argument. It has no lock; the
// test reads the keys after it has drained the main queue itself.
class RecordingTriggerListenerForEntry final : public QVXReplayEventTriggerListener {
 public:
  void onReplayEventTrigger(std::string_view triggerKey, double) override {
    keys.emplace_back(triggerKey);
  }
  std::vector<std::string> keys;
};

// The capture-log switch is set by the address of a function, so each fixed answer needs a
// function of its own.
bool captureLogOnForTest() {
  return true;
}
bool captureLogOffForTest() {
  return false;
}

// The entry over recording fakes: the two logic makers hand out the fakes, the settle debouncer
// and the lifecycle logic are in the replay registry, the agent's lines are recorded, and the
// capture-log switch is on or off as the test says (with the flavour that decides it).
class CrossPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("CrossPlatformApp");
    properties_->reset();
    // Read before the recorder is registered; the other way round, TearDown would put the recorder
    // back as the logger.
    previousLogger_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(recorder_);
    qvx::Assembly::shared().getTimeline();
    SingletonScopeContainer::registerInstance<CALayerSettleDebouncer>(debouncer_);
    SingletonScopeContainer::registerInstance<CrossPlatformLifecycleLogic>(lifecycle_);
    // Both makers capture this, so TearDown has to take them out before the fixture is destroyed.
    Assembly::shared().setLogicMakersForTesting([this] { return generic_; },
                                                [this] { return resolution_; });
    // Tests start with the capture log on; one that wants it off calls flavor again.
    flavor("react_native", true);
  }
  // Drains first, while the fakes are still installed, so that calls a test left in the main queue
  // do not run later against another test's setup. Only then are the switch, the makers, the
  // overrides and the logger put back.
  void TearDown() override {
    platform::drainMainQueue();
    CrossPlatformSessionReplay::setCaptureLogSwitchForTesting(nullptr);
    Assembly::shared().setLogicMakersForTesting(nullptr, nullptr);
    properties_->reset();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previousLogger_);
  }

  // Sets the flavour and the switch together. The process-wide switch is decided once, at its
  // first use, so a test that changes the flavour halfway could not rely on it to follow.
  void flavor(const char* name, bool captureLog) {
    properties_->addOverrides({{"QVXFlavor", platform::Value(name)}});
    CrossPlatformSessionReplay::setCaptureLogSwitchForTesting(captureLog ? &captureLogOnForTest
                                                                         : &captureLogOffForTest);
  }

  std::vector<LogLine> lines() const { return recorder_->lines(); }
  std::size_t capLines() const { return recorder_->count("CAPLOG"); }

  // The agent's shared property manager, not a copy: overrides made through it outlive the fixture
  // unless they are reset, which SetUp and TearDown both do.
  std::shared_ptr<PropertyManager> properties_ = qvx::Assembly::shared().getPropertyManager();
  std::shared_ptr<RecordingLegacyLogger> recorder_ = std::make_shared<RecordingLegacyLogger>();
  // The logger that was registered before the test, held here so that TearDown can put it back.
  std::shared_ptr<LegacyLoggerProtocol> previousLogger_;
  std::shared_ptr<RecordingGenericLogic> generic_ = std::make_shared<RecordingGenericLogic>();
  std::shared_ptr<RecordingResolutionLogic> resolution_ =
      std::make_shared<RecordingResolutionLogic>();
  std::shared_ptr<FakeSettleDebouncer> debouncer_ = std::make_shared<FakeSettleDebouncer>();
  // The real logic rather than a fake; the runtime test reads its state through isEnabled.
  std::shared_ptr<CrossPlatformLifecycleLogic> lifecycle_ =
      std::make_shared<CrossPlatformLifecycleLogic>(nullptr);
};

// A heap copy of `text` that the test frees right after the call, so that a later read of the
// caller's memory is a use after free (ASan).
char* heapName(const std::string& text) {
  // The extra byte carries the terminator. An empty text still gives a one-byte block and so a
  // non-null pointer, which keeps the empty-name row apart from the null-name case. The caller
  // releases the block with std::free.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The C function's arguments, each row once: the name as the layer's bytes, the image pointer
// (null or a heap buffer freed right after the call) and length, and what reaches the logic.
TEST_F(CrossPlatformTest, TheCFunctionCopiesItsArgumentsAndChoosesThePath) {
  // Bytes count as given only when the pointer is not null and the length is above zero; the other
  // combinations take the settle path. withBytes states which path a row expects.
  struct Row {
    const char* label;
    std::string name;
    bool withPointer;
    std::int32_t length;
    // Malformed UTF-8 comes out as U+FFFD (ef bf bd). In "a\xff\xc3(b" the ff and the c3 give one
    // each and the "(" after the c3 is kept; the cut-off sequence "\xe2\x82" gives two, one per
    // byte.
    std::string recordedName;
    bool withBytes;
    // The expected quiet, minimum and cap times in milliseconds. They depend on the event name:
    // "tap" expects {64, 100, 500}, "keyboardShow" {64, 250, 1000}. Rows with bytes leave it
    // empty, since they start no wait.
    SettleWindow window;
  };
  const Row rows[] = {
      {"bytes", "tap", true, 5, "tap", true, {}},
      {"pointer with length 0", "tap", true, 0, "tap", false, {64, 100, 500}},
      {"negative length", "tap", true, -3, "tap", false, {64, 100, 500}},
      {"null pointer with a length",
       "keyboardShow",
       false,
       5,
       "keyboardShow",
       false,
       {64, 250, 1000}},
      {"invalid UTF-8",
       "a\xff\xc3(b",
       false,
       0,
       "a\xef\xbf\xbd\xef\xbf\xbd(b",
       false,
       {64, 100, 500}},
      {"invalid UTF-8 with bytes", "\xe2\x82", true, 2, "\xef\xbf\xbd\xef\xbf\xbd", true, {}},
      {"empty name", "", false, 0, "", false, {64, 100, 500}},
      {"table name", "inputFieldEditing", false, 0, "inputFieldEditing", false, {64, 0, 250}},
  };
  // Registered once for the whole table; its calls pile up in the main queue until the drain after
  // the loop.
  auto listener = std::make_shared<RecordingCompletionListener>();
  CrossPlatformSessionReplay::registerCaptureCompletionListener(listener);
  std::int64_t time = 1'700'000'000'000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    recorder_->clear();
    // The generic fake is not cleared between rows, so each row checks for growth by one against
    // this count.
    const std::size_t before = generic_->calls().size();
    char* name = heapName(row.name);
    std::uint8_t* image = nullptr;
    if (row.withPointer) {
      image = static_cast<std::uint8_t*>(std::malloc(8));
      // The bytes differ from each other (A0 to A7), so a wrong start or length shows in the
      // comparison: length 5 must give exactly A0 to A4.
      for (std::uint8_t i = 0; i < 8; ++i) image[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    qvx_replay_track_cross_platform_event(name, image, row.length, ++time);
    // In the settle rows the logic is not called until settleAll below, after this free, so the
    // recorded name can match only if it was copied during the call.
    std::free(name);
    std::free(image);

    if (row.withBytes) {
      ASSERT_TRUE(debouncer_->waits.empty());
      const auto calls = generic_->calls();
      ASSERT_EQ(calls.size(), before + 1) << "recorded at once on the main thread";
      const auto& call = calls.back();
      EXPECT_EQ(call.name, row.recordedName);
      EXPECT_EQ(call.timestamp, time);
      Bytes expected;
      for (std::int32_t i = 0; i < row.length; ++i) expected.push_back(0xA0 + i);
      EXPECT_EQ(call.bytes, expected);
      // Without a completion nothing leads back to the listener, which is why the expected list at
      // the end leaves out the rows with bytes.
      EXPECT_FALSE(call.withCompletion);
      EXPECT_TRUE(call.onMainThread);
      EXPECT_EQ(recorder_->messages(),
                std::vector<std::string>{"CAPLOG submit src=bypass via=wrapper-bitmap name=" +
                                         row.recordedName + " at=" + std::to_string(time)});
    } else {
      EXPECT_EQ(generic_->calls().size(), before) << "nothing before the layer tree settles";
      ASSERT_EQ(debouncer_->waits.size(), 1u);
      const SettleWindow window = debouncer_->waits[0].window;
      EXPECT_EQ(window.quietMs, row.window.quietMs);
      EXPECT_EQ(window.minMs, row.window.minMs);
      EXPECT_EQ(window.capMs, row.window.capMs);
      // Runs the completions on this thread, so the logic's calls can be read at once without a
      // drain.
      debouncer_->settleAll();
      const auto calls = generic_->calls();
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back().name, row.recordedName);
      EXPECT_EQ(calls.back().timestamp, time);
      EXPECT_EQ(calls.back().bytes, std::nullopt);
      EXPECT_TRUE(calls.back().withCompletion);
      EXPECT_EQ(recorder_->messages(),
                std::vector<std::string>{"CAPLOG submit src=event name=" + row.recordedName +
                                         " at=" + std::to_string(time)});
    }
  }
  // Only the settled events are told to the listener, on the main queue, in order.
  EXPECT_TRUE(listener->calls().empty());
  platform::drainMainQueue();
  std::vector<RecordingCompletionListener::Call> expected;
  // The count starts again so that each row gets the time it was sent with. Row one has bytes and
  // used ...001, so the first call expected at the listener is {"tap", 1'700'000'000'002, true}.
  time = 1'700'000'000'000;
  for (const Row& row : rows) {
    ++time;
    if (!row.withBytes) expected.push_back({row.recordedName, time, true});
  }
  EXPECT_EQ(listener->calls(), expected);
  CrossPlatformSessionReplay::unregisterCaptureCompletionListener(listener);
}

// The name is checked whether or not there is an image: with bytes and without, the event starts
// no wait, reaches no logic and leaves one warning, hence two lines for two calls.
TEST_F(CrossPlatformTest, ANullNameRecordsNothingWithOneWarning) {
  const std::uint8_t bytes[] = {1, 2, 3};
  qvx_replay_track_cross_platform_event(nullptr, bytes, 3, 5);
  qvx_replay_track_cross_platform_event(nullptr, nullptr, 0, 6);
  EXPECT_TRUE(generic_->calls().empty());
  EXPECT_TRUE(debouncer_->waits.empty());
  const auto recorded = lines();
  ASSERT_EQ(recorded.size(), 2u);
  for (const LogLine& line : recorded) {
    EXPECT_EQ(line.category, kTracking);
    EXPECT_EQ(line.level, kWarning);
    EXPECT_NE(line.message.find("no event name"), std::string::npos) << line.message;
  }
}

// An abandoned wait writes the drop line under "rn" and still tells the listener, on main; "pl"
// writes no capture line at all, and the listener is told alike.
TEST_F(CrossPlatformTest, AnAbandonedWaitStillTellsTheListener) {
  auto listener = std::make_shared<RecordingCompletionListener>();
  CrossPlatformSessionReplay::registerCaptureCompletionListener(listener);

  qvx_replay_track_cross_platform_event("scroll", nullptr, 0, 1234);
  debouncer_->abandonAll();
  EXPECT_TRUE(generic_->calls().empty());
  // The submit line stands even though the wait never settles; the drop line after it repeats the
  // name and the time, so the two can be paired.
  EXPECT_EQ(
      lines(),
      (std::vector<LogLine>{
          {kScreenshot, kAll, "CAPLOG submit src=event name=scroll at=1234"},
          {kScreenshot, kAll, "CAPLOG drop src=event name=scroll reason=backgrounded at=1234"}}));
  EXPECT_TRUE(listener->calls().empty()) << "posted to the main queue";
  platform::drainMainQueue();
  EXPECT_EQ(listener->calls(),
            (std::vector<RecordingCompletionListener::Call>{{"scroll", 1234, true}}));

  flavor("plain", false);
  recorder_->clear();
  qvx_replay_track_cross_platform_event("scroll", nullptr, 0, 99);
  debouncer_->abandonAll();
  const std::uint8_t bytes[] = {7};
  // An event with bytes is sent as well, to show that the direct path is silent too when the
  // switch is off.
  qvx_replay_track_cross_platform_event("tap", bytes, 1, 100);
  CrossPlatformSessionReplay::logCapture("hello");
  platform::drainMainQueue();
  EXPECT_EQ(capLines(), 0u);
  EXPECT_TRUE(recorder_->records().empty());
  // The listener was not cleared: index 0 is the call from the first half and index 1 the scroll
  // at 99. The tap at 100 went in with bytes and adds none.
  ASSERT_EQ(listener->calls().size(), 2u);
  EXPECT_EQ(listener->calls()[1], (RecordingCompletionListener::Call{"scroll", 99, true}));
  CrossPlatformSessionReplay::unregisterCaptureCompletionListener(listener);
}

// The logic's refusal is dropped: no crash, no listener call; the other events go on.
TEST_F(CrossPlatformTest, AnErrorOfTheLogicIsDroppedAndNobodyIsTold) {
  auto listener = std::make_shared<RecordingCompletionListener>();
  CrossPlatformSessionReplay::registerCaptureCompletionListener(listener);
  // Both paths meet the refusal, the bytes at once and the other event after its settle. The fake
  // still records both, hence two calls, but returns before it runs the completion that would tell
  // the listener.
  generic_->refuse = true;
  const std::uint8_t bytes[] = {1, 2};
  qvx_replay_track_cross_platform_event("tap", bytes, 2, 1);
  qvx_replay_track_cross_platform_event("tap", nullptr, 0, 2);
  debouncer_->settleAll();
  platform::drainMainQueue();
  EXPECT_EQ(generic_->calls().size(), 2u);
  EXPECT_TRUE(listener->calls().empty());
  CrossPlatformSessionReplay::unregisterCaptureCompletionListener(listener);
}

// The text is passed without a prefix; the recorded line shows that logCapture puts "CAPLOG " in
// front of it.
TEST_F(CrossPlatformTest, LogCaptureWritesUnderTheSwitchOnly) {
  CrossPlatformSessionReplay::logCapture("frame drawn id=3");
  EXPECT_EQ(lines(), (std::vector<LogLine>{{kScreenshot, kAll, "CAPLOG frame drawn id=3"}}));
  flavor("plain", false);
  recorder_->clear();
  CrossPlatformSessionReplay::logCapture("frame drawn id=4");
  EXPECT_TRUE(recorder_->records().empty());
}

// The process-wide switch itself, as the flavour decides it at its first use. Run alone (as CTest
// runs every test), this process decides it here.
TEST_F(CrossPlatformTest, TheRealSwitchFollowsTheFlavourDecidedOnce) {
  // Takes out the fixed answer the fixture installed, so that the process-wide switch is asked.
  CrossPlatformSessionReplay::setCaptureLogSwitchForTesting(nullptr);
  properties_->addOverrides({{"QVXFlavor", platform::Value("plain")}});
  // This question is itself a use of the switch, so in a fresh process it is what decides it,
  // under "plain". If it was already decided as on, the rest has nothing to show.
  if (isCaptureLogEnabled()) GTEST_SKIP() << "the switch was decided earlier in this process";
  CrossPlatformSessionReplay::logCapture("first");
  // A switch that asked the flavour again would now turn on and let "second" through; the zero
  // count below rules that out.
  properties_->addOverrides({{"QVXFlavor", platform::Value("react_native")}});
  CrossPlatformSessionReplay::logCapture("second");
  EXPECT_EQ(capLines(), 0u) << "decided once, under \"pl\"";
}

// Follows the single listener slot through its cases: the same listener again, a replacement, an
// unregister by a listener that is no longer current, a removal before delivery, and a listener
// that has died.
TEST_F(CrossPlatformTest, CompletionListenerAThenB) {
  const std::string replacing =
      "[CrossPlatformSessionReplay] replacing existing capture completion listener \u2014 only "
      "one is supported per process";
  auto a = std::make_shared<RecordingCompletionListener>();
  auto b = std::make_shared<RecordingCompletionListener>();
  CrossPlatformSessionReplay::registerCaptureCompletionListener(a);
  CrossPlatformSessionReplay::registerCaptureCompletionListener(a);  // the same again: silent
  EXPECT_TRUE(recorder_->records().empty());
  CrossPlatformSessionReplay::registerCaptureCompletionListener(b);
  EXPECT_EQ(lines(), (std::vector<LogLine>{{kTracking, kAll, replacing}}));
  // Must leave B in the slot; the call B receives below shows that it did.
  CrossPlatformSessionReplay::unregisterCaptureCompletionListener(a);  // not the current one

  flavor("plain", false);
  qvx_replay_track_cross_platform_event("viewDisplay", nullptr, 0, 10);
  debouncer_->settleAll();
  platform::drainMainQueue();
  EXPECT_TRUE(a->calls().empty());
  EXPECT_EQ(b->calls(),
            (std::vector<RecordingCompletionListener::Call>{{"viewDisplay", 10, true}}));

  // The listener is taken from the slot when the main queue runs the call: one unregistered (or
  // released) by then hears nothing.
  qvx_replay_track_cross_platform_event("viewDisplay", nullptr, 0, 11);
  // The settle posts the listener call to the main queue. B is taken out before the drain, so the
  // posted call finds the slot empty and B stays at one call.
  debouncer_->settleAll();
  CrossPlatformSessionReplay::unregisterCaptureCompletionListener(b);
  platform::drainMainQueue();
  EXPECT_EQ(b->calls().size(), 1u);

  // Watches the listener's lifetime: the block below drops the test's only strong reference, so a
  // slot that owned its listener would keep this from expiring.
  std::weak_ptr<RecordingCompletionListener> watch;
  {
    auto released = std::make_shared<RecordingCompletionListener>();
    watch = released;
    CrossPlatformSessionReplay::registerCaptureCompletionListener(released);
  }
  EXPECT_TRUE(watch.expired()) << "held weakly";
  recorder_->clear();
  // The slot still refers to the dead listener, which counts as empty: A takes it without the
  // replacement line.
  CrossPlatformSessionReplay::registerCaptureCompletionListener(a);
  EXPECT_EQ(recorder_->count("replacing existing"), 0u);
  CrossPlatformSessionReplay::unregisterCaptureCompletionListener(a);
}

// The trigger listener lives in the shared gate: A then B logs the gate's replacement line once,
// B receives forwarded triggers, and unregistering A leaves B.
TEST_F(CrossPlatformTest, TriggerListenerAThenBThroughTheGate) {
  auto a = std::make_shared<RecordingTriggerListenerForEntry>();
  auto b = std::make_shared<RecordingTriggerListenerForEntry>();
  CrossPlatformSessionReplay::registerReplayEventTriggerListener(a);
  CrossPlatformSessionReplay::registerReplayEventTriggerListener(b);
  EXPECT_EQ(recorder_->count("replacing existing replay event trigger listener"), 1u);
  CrossPlatformSessionReplay::unregisterReplayEventTriggerListener(a);

  // The same shared gate that the two registrations above went to. evaluate returns false when it
  // forwards the trigger to a listener and true when there is none to take it; the forwarded key
  // arrives with the next drain.
  const auto gate = Assembly::shared().replayEventTriggerGate();
  EXPECT_FALSE(gate->evaluate(ReplayEventTrigger::keyboardShow)) << "forwarded under \"rn\"";
  platform::drainMainQueue();
  EXPECT_TRUE(a->keys.empty());
  EXPECT_EQ(b->keys, std::vector<std::string>{"keyboardShow"});

  CrossPlatformSessionReplay::unregisterReplayEventTriggerListener(b);
  EXPECT_TRUE(gate->evaluate(ReplayEventTrigger::keyboardShow)) << "no receiver: allowed";
}

// Bytes handed over on another thread are recorded on the main thread, from the copy.
TEST_F(CrossPlatformTest, BytesFromAnotherThreadAreRecordedOnMain) {
  std::thread layer([] {
    std::vector<std::uint8_t> buffer(100 * 1024, 0x5A);
    qvx_replay_track_cross_platform_event("drawn", buffer.data(),
                                          static_cast<std::int32_t>(buffer.size()), 77);
    // Had the event kept a pointer to the caller's buffer, the record would show zeros here
    // instead of 5A.
    std::fill(buffer.begin(), buffer.end(), 0);  // the layer reuses its buffer at once
  });
  // Joined before the check, so the C function has already returned: an empty list then means the
  // event is queued, not that the thread was late.
  layer.join();
  EXPECT_TRUE(generic_->calls().empty()) << "queued for the main thread";
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !generic_->calls().empty(); }, 10));
  const auto call = generic_->calls().at(0);
  EXPECT_TRUE(call.onMainThread);
  EXPECT_EQ(call.name, "drawn");
  EXPECT_EQ(call.timestamp, 77);
  EXPECT_EQ(call.bytes, Bytes(100 * 1024, 0x5A));
}

// Listeners come and go on another thread while the main thread settles events and tells the
// slot's listener: every call reaches a listener that was registered, and nothing races (TSan).
TEST_F(CrossPlatformTest, RegisteringWhileCapturesComplete) {
  flavor("plain", false);
  // Declared before the listeners and the thread that makes them, because each listener keeps a
  // reference to it; the total runs over all of them.
  std::atomic<std::size_t> heard{0};
  class CountingCompletionListener final : public QVXCaptureCompletionListener {
   public:
    explicit CountingCompletionListener(std::atomic<std::size_t>& count) : count_(count) {}
    void onCaptureCompleted(std::string_view, std::int64_t) override { count_.fetch_add(1); }

   private:
    std::atomic<std::size_t>& count_;
  };
  std::atomic<bool> stop{false};
  std::thread layer([&] {
    // Each turn puts in a new listener, yields to give the main thread a chance to find it, and
    // takes it out, so the slot changes between filled and empty during the loop below.
    while (!stop.load()) {
      auto listener = std::make_shared<CountingCompletionListener>(heard);
      CrossPlatformSessionReplay::registerCaptureCompletionListener(listener);
      std::this_thread::yield();
      CrossPlatformSessionReplay::unregisterCaptureCompletionListener(listener);
    }
  });
  // Odd rounds settle and even ones abandon, 250 of each. Only the settled ones reach the logic,
  // hence the exact 250 below.
  for (int i = 0; i < 500; ++i) {
    qvx_replay_track_cross_platform_event("scroll", nullptr, 0, i);
    if (i % 2) {
      debouncer_->settleAll();
    } else {
      debouncer_->abandonAll();
    }
    // Drained in every round, so that the listener calls run while the other thread is still
    // changing the slot.
    platform::drainMainQueue();
  }
  // Set before the join; the other thread's loop ends on nothing else.
  stop = true;
  layer.join();
  EXPECT_EQ(generic_->calls().size(), 250u);
  // Only an upper bound: a call that finds the slot empty is heard by nobody, and how often that
  // happens depends on timing.
  EXPECT_LE(heard.load(), 500u);
}

// Resolution events: PNG and JPEG decode and reach the logic with the orientation and the date;
// truncated or foreign bytes drop with one SEVERE line; no bytes do nothing and log nothing.
TEST_F(CrossPlatformTest, ResolutionEventsDecodeOrDrop) {
  using namespace platform::test_images;
  // Width and height differ, so a mix-up of the two would show in the recorded size.
  const platform::Bitmap bitmap = gradientBitmap(12, 7);
  const Bytes png = *platform::encodePNG(bitmap);
  const Bytes jpeg = jpegFile(12, 7, bitmap.rgba, JpegKind::rgb);
  const Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  const std::string dropped =
      "CrossPlatformSessionReplay: resolution event dropped (undecodable PNG)";

  struct Row {
    const char* label;
    const Bytes* bytes;  // null: a null pointer
    std::int32_t length;
    std::int32_t orientation;
    // Three outcomes occur in the table: recorded and silent, dropped with a log line, or, when
    // there are no bytes to decode, neither.
    bool recorded;
    bool logged;
  };
  const Bytes garbage{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  // Headers that claim more than the decoder takes from outside: a side over 16384, or over 2^26
  // pixels.
  const Bytes tooWide = blackPngFile(16385, 1, true);
  // Each side is below 16384, but 8193 * 8193 is 67'125'249 pixels, just over 2^26 = 67'108'864,
  // so this one can fail on the pixel count alone. The image before it has only 16385 pixels and
  // can fail on its side alone.
  const Bytes tooMany = blackPngFile(8193, 8193, true);
  const Row rows[] = {
      {"png", &png, static_cast<std::int32_t>(png.size()), 90, true, false},
      {"jpeg", &jpeg, static_cast<std::int32_t>(jpeg.size()), -90, true, false},
      {"truncated png", &truncated, static_cast<std::int32_t>(truncated.size()), 0, false, true},
      {"not an image", &garbage, static_cast<std::int32_t>(garbage.size()), 0, false, true},
      {"side over the limit", &tooWide, static_cast<std::int32_t>(tooWide.size()), 0, false, true},
      {"pixels over the limit", &tooMany, static_cast<std::int32_t>(tooMany.size()), 0, false,
       true},
      {"null pointer", nullptr, 100, 180, false, false},
      {"length 0", &png, 0, 180, false, false},
      {"negative length", &png, -1, 180, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    recorder_->clear();
    resolution_->calls.clear();
    // Stays null for the null pointer row, whose length of 100 must not be enough to start a
    // decode.
    std::uint8_t* copy = nullptr;
    if (row.bytes) {
      copy = static_cast<std::uint8_t*>(std::malloc(row.bytes->size()));
      std::memcpy(copy, row.bytes->data(), row.bytes->size());
    }
    qvx_replay_track_cross_platform_resolution_event(copy, row.length, 1'700'000'123'456,
                                                     row.orientation);
    // Freed before the checks, so a later read of the caller's bytes would be a use after free.
    std::free(copy);
    if (row.recorded) {
      ASSERT_EQ(resolution_->calls.size(), 1u);
      EXPECT_EQ(resolution_->calls[0].orientation, row.orientation);
      EXPECT_DOUBLE_EQ(resolution_->calls[0].seconds, 1'700'000'123.456);
      EXPECT_EQ(resolution_->calls[0].width, 12u);
      EXPECT_EQ(resolution_->calls[0].height, 7u);
    } else {
      EXPECT_TRUE(resolution_->calls.empty());
    }
    if (row.logged) {
      EXPECT_EQ(lines(), (std::vector<LogLine>{{kTracking, kSevere, dropped}}));
    } else {
      EXPECT_TRUE(recorder_->records().empty());
    }
  }
}

// The class as a layer reaches it through the runtime: an image object is recorded as its PNG
// form, no image takes the settle path, no time is now on the platform clock in milliseconds.
TEST_F(CrossPlatformTest, TheRuntimeClassRecordsAnImageAsPngAndTakesNowWhenNoTimeIsGiven) {
  // The time has a fraction of a millisecond on purpose: 1'700'000'000.1239 s is
  // 1'700'000'000'123.9 ms, and the event without a time is expected at ...123, cut off rather
  // than rounded to ...124.
  platform::ScopedManualClock clock(1'000'000'000, 1'700'000'000.1239);
  platform::Class* cls =
      platform::NSClassFromString("QuorvaneSessionReplay.CrossPlatformSessionReplay");
  ASSERT_NE(cls, nullptr);
  const platform::Sel track =
      platform::NSSelectorFromString("trackCrossPlatformEventWithName:timestamp:screenshot:");
  // PNG is lossless, so the recorded bytes can be decoded and compared with this bitmap pixel for
  // pixel.
  const platform::Bitmap bitmap = platform::test_images::noiseBitmap(5, 4, 9);
  platform::msgSend(cls, track, std::string("drawn"), std::optional<std::int64_t>(42),
                    platform::UIImage::imageWithBitmap(bitmap));
  // The empty optional means no time and the empty pointer no image.
  platform::msgSend(cls, track, std::string("viewDisplay"), std::optional<std::int64_t>(),
                    std::shared_ptr<platform::UIImage>());
  // An image without pixels has no PNG form: the settle path.
  platform::msgSend(cls, track, std::string("blank"), std::optional<std::int64_t>(-5),
                    platform::UIImage::make());

  auto calls = generic_->calls();
  // Only the event with a real image has gone through; the other two are still waiting in the
  // debouncer.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].timestamp, 42);
  ASSERT_TRUE(calls[0].bytes.has_value());
  const auto decoded = platform::decodePNG(calls[0].bytes->data(), calls[0].bytes->size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, bitmap);
  ASSERT_EQ(debouncer_->waits.size(), 2u);
  debouncer_->settleAll();
  calls = generic_->calls();
  // The waits settle in the order they were sent, so index 1 is "viewDisplay" and index 2 is
  // "blank".
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].name, "viewDisplay");
  EXPECT_EQ(calls[1].timestamp, 1'700'000'000'123);
  EXPECT_EQ(calls[2].name, "blank");
  // A negative time is a given time: it passes unchanged and is not replaced by the clock.
  EXPECT_EQ(calls[2].timestamp, -5);

  // The setter reaches the lifecycle logic that the fixture put in the registry, so its effect can
  // be read from lifecycle_.
  platform::msgSend(cls, platform::NSSelectorFromString("setUiChangeCaptureActive:"), true);
  EXPECT_TRUE(lifecycle_->isEnabled());
  platform::msgSend(cls, platform::NSSelectorFromString("setUiChangeCaptureActive:"), false);
  EXPECT_FALSE(lifecycle_->isEnabled());
  platform::msgSend(cls, platform::NSSelectorFromString("logCapture:"), std::string("via runtime"));
  EXPECT_EQ(recorder_->count("CAPLOG via runtime"), 1u);
}

}  // namespace cross_platform_test
}  // namespace qvx::replay

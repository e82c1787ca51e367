/*
 * Checks who gets to report a touch when a cross-platform layer and the native recognizer both see
 * it. Touches are offered to an interceptor chain, which asks the shared sequence handler whether
 * to let them pass, hold them, drop them or give them priority. recordSequenceStart() opens a
 * native sequence, and resolveSequence() closes it, settles the held touches and says whether the
 * native event is still wanted. The tests read the outcome from a count of forwarded touches and
 * from the last log line, so the log texts are part of what is checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "agent/ios-core/UserInteractions/gesture_sequence_handler.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"
#include "tests/agent/core/UserInteractions/interaction_fakes.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// One handler serves both sides: the chain holds it for incoming touches, and the tests call it
// directly as the native side would.
class ArbitrationTest : public ::testing::Test {
 protected:
  // A forward action that counts its runs.
  std::function<void()> forward() {
    return [this] { ++forwarded_; };
  }
  // What the event API does: forward at once unless the chain took the event.
  void offer(const ValueDict& fields) {
    // A true result means the chain has taken charge of the action: it may have run it already,
    // keep it for later or drop it. Running it here as well would count the touch twice.
    auto action = forward();
    if (!chain_.interceptIfNeeded(fields, action)) action();
  }
  static ValueDict touch(std::string responder = "") {
    ValueDict fields{{"characteristics.has_user_interaction", Value(true)},
                     {"interaction.type", Value("touch")}};
    // No key is written for an empty name, so touch("") builds the same fields as touch().
    if (!responder.empty()) fields["ui_element.responder.detected_name"] = Value(responder);
    return fields;
  }
  std::string lastLine() const {
    const auto lines = logger_->lines();
    return lines.empty() ? "" : lines.back();
  }

  // The wall time starts at 1000 s; the times in the tests below are counted from there.
  platform::ScopedManualClock clock_{0, 1000.0};
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<GestureSequenceHandler> handler_ =
      std::make_shared<GestureSequenceHandler>(std::make_shared<ClockTimeline>(), logger_);
  CrossPlatformEventInterceptorChain chain_{{std::make_shared<CrossPlatformTouchEventInterceptor>(
      handler_, logger_)}};
  int forwarded_ = 0;
};

TEST_F(ArbitrationTest, TouchesDuringATapAreHeldAndForwardedAtItsResolution) {
  // No sequence is open yet, so the chain declines and offer() runs the action itself.
  offer(touch());
  EXPECT_EQ(forwarded_, 1);
  EXPECT_EQ(lastLine(), "info: [Passthrough] cross-platform touch forwarded");

  handler_->recordSequenceStart();
  EXPECT_EQ(lastLine(), "info: [Sequence] started native touch sequence");
  offer(touch());
  EXPECT_EQ(forwarded_, 1);
  EXPECT_EQ(lastLine(), "info: [Buffer] cross-platform touch buffered (queueSize=1)");
  // False stands for a tap. The held touch is released inside this call, which takes the count
  // from 1 to 2 before it returns.
  EXPECT_EQ(handler_->resolveSequence(false), SequenceResolution::emitNative);
  EXPECT_EQ(forwarded_, 2);
  EXPECT_EQ(lastLine(), "info: [Resolve] sequence was tap — forwarded 1 previously buffered events");
}

TEST_F(ArbitrationTest, TouchesDuringAGestureAreDiscardedAndThoseJustAfterDropped) {
  handler_->recordSequenceStart();
  offer(touch());
  offer(touch());
  // True stands for a gesture: both held touches are thrown away, while the native gesture is
  // still to be emitted.
  EXPECT_EQ(handler_->resolveSequence(true), SequenceResolution::emitNative);
  EXPECT_EQ(lastLine(),
            "info: [Resolve] sequence was gesture — discarded 2 buffered cross-platform events");
  EXPECT_EQ(forwarded_, 0);

  // The advances add up: the touches come 500, 1200 and 1201 ms after the gesture. The second is
  // still dropped and the third passes, so the window includes 1.2 s itself.
  const std::pair<double, bool> afterwards[] = {{0.5, false}, {0.7, false}, {0.001, true}};
  const char* lines[] = {
      "info: [Suppress] cross-platform touch dropped (post-gesture window, elapsed=500ms)",
      "info: [Suppress] cross-platform touch dropped (post-gesture window, elapsed=1200ms)",
      "info: [Passthrough] cross-platform touch forwarded"};
  for (std::size_t i = 0; i < 3; ++i) {
    clock_->advance(afterwards[i].first);
    offer(touch());
    EXPECT_EQ(lastLine(), lines[i]);
    EXPECT_EQ(forwarded_, afterwards[i].second ? 1 : 0);
  }
}

TEST_F(ArbitrationTest, AGestureResolvedInTheFutureDoesNotDropLaterTouches) {
  handler_->recordSequenceStart();
  handler_->resolveSequence(true);
  // The elapsed time is now 999 - 1000 = -1 s. A plain "less than the window" test would drop
  // touches until the clock had caught up, so a negative time must count as outside.
  clock_->setWallTime(999.0);  // the device clock went back
  offer(touch());
  EXPECT_EQ(forwarded_, 1);
}

TEST_F(ArbitrationTest, AResponderGoesAtOnceAndMakesTheNativeGestureSkip) {
  handler_->recordSequenceStart();
  offer(touch());
  // The named touch runs at once and the unnamed one held before it is discarded, so the count is
  // 1 and not 2.
  offer(touch("Buy"));
  EXPECT_EQ(forwarded_, 1);
  EXPECT_TRUE(logger_->contains(
      "info: [Intercept] cross-platform touch has responder — forwarding with priority"));
  EXPECT_EQ(lastLine(),
            "info: [Priority] cross-platform touch has responder — forwarded immediately, "
            "discarded 1 previously buffered events");
  // The sequence ends as a gesture, yet the native event is skipped because the named touch has
  // already reported this interaction.
  EXPECT_EQ(handler_->resolveSequence(true), SequenceResolution::skipNative);
  EXPECT_EQ(lastLine(),
            "info: [Resolve] cross-platform responder had priority — skipping native gesture");
  EXPECT_EQ(forwarded_, 1);

  handler_->recordSequenceStart();  // the flag belongs to one sequence
  EXPECT_EQ(handler_->resolveSequence(false), SequenceResolution::emitNative);
}

TEST_F(ArbitrationTest, OnlyTouchesWithATrueNumericFlagAreIntercepted) {
  struct Case {
    Value flag;
    Value type;
    bool intercepted;
  };
  // The flag may be a boolean or a number and counts when it is not zero, so 2.5 passes and 0 does
  // not. The text "true" is no number and fails, and the type must be exactly the text "touch".
  const Case cases[] = {
      {Value(true), Value("touch"), true},     {Value(1), Value("touch"), true},
      {Value(2.5), Value("touch"), true},      {Value(0), Value("touch"), false},
      {Value(false), Value("touch"), false},   {Value("true"), Value("touch"), false},
      {Value(true), Value("tap"), false},      {Value(true), Value(1), false},
  };
  for (const auto& c : cases) {
    ValueDict fields{{"characteristics.has_user_interaction", c.flag}, {"interaction.type", c.type}};
    EXPECT_EQ(CrossPlatformTouchEventInterceptor::isCrossPlatformTouchEvent(fields), c.intercepted)
        << c.flag.description() << " " << c.type.description();
  }
  EXPECT_FALSE(CrossPlatformTouchEventInterceptor::isCrossPlatformTouchEvent({}));
  EXPECT_FALSE(CrossPlatformTouchEventInterceptor::hasResponder(touch("")));
  // A name of the wrong type counts as no responder, so such a touch gets no priority.
  EXPECT_FALSE(CrossPlatformTouchEventInterceptor::hasResponder(
      {{"ui_element.responder.detected_name", Value(3)}}));

  handler_->recordSequenceStart();
  ValueDict tap = touch();
  tap["interaction.type"] = Value("tap");
  offer(tap);  // not a cross-platform touch: passes at once, untouched by the handler
  EXPECT_EQ(forwarded_, 1);
  EXPECT_EQ(lastLine(), "info: [Sequence] started native touch sequence");
}

TEST_F(ArbitrationTest, AnEmptyChainTakesNothing) {
  CrossPlatformEventInterceptorChain empty({});
  EXPECT_FALSE(empty.interceptIfNeeded(touch(), forward()));
}

// Bridge threads offer touches while the main thread runs sequences; every touch is forwarded
// exactly once or deliberately dropped, never run twice (run under TSan).
TEST_F(ArbitrationTest, BridgeThreadsAndTheMainThreadShareTheHandler) {
  // Atomic, and used in place of forwarded_, because the actions run on the bridge threads as well
  // as on the main thread when it resolves a sequence.
  std::atomic<int> forwarded{0};
  std::atomic<int> offered{0};
  std::vector<std::thread> bridges;
  for (int t = 0; t < 4; ++t) {
    bridges.emplace_back([&] {
      // 4 threads with 200 touches each make 800 offers to account for.
      for (int i = 0; i < 200; ++i) {
        ++offered;
        auto action = [&] { ++forwarded; };
        if (!chain_.interceptIfNeeded(touch(), action)) action();
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    handler_->recordSequenceStart();
    // Each sequence is resolved as a tap, because a gesture would drop touches on purpose and the
    // two counts could no longer be compared.
    handler_->resolveSequence(false);
  }
  for (auto& b : bridges) b.join();
  handler_->recordSequenceStart();
  handler_->resolveSequence(false);  // releases whatever is still held
  EXPECT_EQ(forwarded.load(), offered.load());
}

}  // namespace
}  // namespace qvx

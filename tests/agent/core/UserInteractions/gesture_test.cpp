/*
 * Checks how touch points turn into a gesture event and where that event is sent. The `track`
 * helper feeds points to a GestureTracker, which adds up path length and travel per direction and
 * keeps thinned-out samples. `classify` passes those sums straight to the classifier, so its
 * decisions are tested without a manager. The manager tests run trackers through `buildEvent` and
 * then `emit`, with fakes recording what comes out. gtest builds a new fixture for each test, so
 * nothing recorded carries over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "agent/ios-core/UserInteractions/ui_gestures_manager.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"
#include "tests/agent/core/UserInteractions/interaction_fakes.h"

namespace qvx {
namespace {

using Intention = GestureEvent::Intention;
using platform::CGPoint;
using platform::Date;

// A tracker that starts at `from` at t = 100 s and visits `points`, one per 1/64 s; the last one is
// forced, as the end of a touch is.
GestureTracker track(CGPoint from, std::initializer_list<CGPoint> points) {
  GestureTracker tracker("1", from, Date(100));
  double t = 100;
  std::size_t i = 0;
  for (const CGPoint& p : points) {
    // The step is exact in binary, so the running sum has no rounding error and the millisecond
    // values expected further down are stable.
    t += 0.015625;
    // The increment comes before the comparison, so `i` counts the current point and the flag is
    // true for the last one. With a single point, that point is forced straight away.
    tracker.addSample(p, Date(t), ++i == points.size());
  }
  return tracker;
}

// The input is filled by position, and the four travel sums share one type: swapping two of them
// would still compile but reverse a direction.
std::pair<Intention, std::optional<std::int64_t>> classify(const GestureTracker& t) {
  GestureIntentionClassifying::Input input{static_cast<std::int64_t>(t.samples.size()),
                                           t.totalPathLength,
                                           t.startPosition,
                                           t.lastPosition,
                                           t.positiveXTravel,
                                           t.negativeXTravel,
                                           t.positiveYTravel,
                                           t.negativeYTravel};
  return GestureIntentionClassifier().classify(input);
}

TEST(GestureTrackerTest, SamplesEveryFourPointsAndAlwaysTheLast) {
  auto t = track({0, 0}, {{1, 0}, {2, 0}, {4, 0}, {5, 0}, {7, 3}});
  // The steps are 1 + 1 + 2 + 1 along x, then from (5, 0) to (7, 3), which is sqrt(2² + 3²).
  EXPECT_DOUBLE_EQ(t.totalPathLength, 5 + std::sqrt(13.0));
  // The displacement stays squared and is measured from the start: 7² + 3² at the last point.
  EXPECT_DOUBLE_EQ(t.maxDisplacementSquared, 49 + 9);
  EXPECT_DOUBLE_EQ(t.positiveXTravel, 7);
  EXPECT_DOUBLE_EQ(t.negativeXTravel, 0);
  EXPECT_DOUBLE_EQ(t.positiveYTravel, 3);
  ASSERT_EQ(t.samples.size(), 2u);  // (4, 0) at 16.0 exactly, then the forced last
  EXPECT_EQ(t.samples[0].position, (CGPoint{4, 0}));
  EXPECT_EQ(t.samples[1].position, (CGPoint{7, 3}));
}

TEST(GestureClassifierTest, DirectionReversalsAndStraightnessDecideIntentionAndScore) {
  struct Case {
    const char* what;
    GestureTracker tracker;
    Intention intention;
    std::optional<std::int64_t> score;
  };
  // Reversal is tested on its own axis: 10 back after 40 forward gives complex with 25, a full
  // return gives 100. The detour goes back just 2 of 40 in y, so it keeps a direction, and its
  // score is straightness: sqrt(40² + 38²) = 55.2 over a path of 82 gives 67. Equal x and y travel
  // counts as horizontal.
  const Case cases[] = {
      {"straight up", track({0, 0}, {{0, -50}}), Intention::up, 100},
      {"straight down", track({0, 0}, {{0, 30}}), Intention::down, 100},
      {"right", track({0, 0}, {{40, 0}}), Intention::right, 100},
      {"left", track({0, 0}, {{-40, 0}}), Intention::left, 100},
      {"diagonal is horizontal", track({0, 0}, {{-30, 30}}), Intention::left, 100},
      {"back and forth", track({0, 0}, {{40, 0}, {30, 0}}), Intention::complex, 25},
      {"back to the start", track({0, 0}, {{40, 0}, {0, 0}}), Intention::complex, 100},
      {"a detour that returns a bit", track({0, 0}, {{0, 40}, {40, 40}, {40, 38}}),
       Intention::right, 67},
      {"no samples", GestureTracker("1", {0, 0}, Date(100)), Intention::complex, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto [intention, score] = classify(c.tracker);
    EXPECT_EQ(intention, c.intention) << c.what;
    EXPECT_EQ(score, c.score) << c.what;
  }
}

class GesturesManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingPipeline> pipeline_ = std::make_shared<RecordingPipeline>();
  std::shared_ptr<SwitchedConfiguration> config_ = std::make_shared<SwitchedConfiguration>();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  // Declared last because members are initialised in order and this one takes the pointers above
  // it.
  UIGesturesManager manager_{pipeline_, config_, std::make_shared<FixedScreen>(2.0),
                             std::make_shared<GestureIntentionClassifier>(), logger_};
};

TEST_F(GesturesManagerTest, PositionsArePixelsWithTimesFromTheStartAndOnlyTheLastReleased) {
  auto event = manager_.buildEvent(track({10.3, 20.7}, {{10.3, 40.7}, {10.3, 70.7}}));
  // Set by hand, since the `start_time` attribute is taken from this field; the empty-tracker test
  // leaves it alone and expects no such key.
  event->eventStartTime = 100000;
  const platform::ValueDict a = event->attributes();
  EXPECT_EQ(a.at("interaction.type"), platform::Value("gesture"));
  EXPECT_EQ(a.at("characteristics.has_user_interaction"), platform::Value(true));
  EXPECT_EQ(a.at("interaction.pointers"), platform::Value(std::int64_t{1}));
  EXPECT_EQ(a.at("interaction.intention"), platform::Value("down"));
  EXPECT_EQ(a.at("interaction.intention_score"), platform::Value(std::int64_t{100}));
  EXPECT_EQ(a.at("duration"), platform::Value(std::int64_t{31}));
  EXPECT_EQ(a.at("start_time"), platform::Value(std::int64_t{100000}));
  using platform::Value;
  using platform::ValueDict;
  // Points are multiplied by the scale of 2 and cut, not rounded: 10.3 becomes 20.6 and then 20,
  // 70.7 becomes 141.4 and then 141. Times are cut as well, 15.625 ms to 15 and 31.25 ms to 31.
  // The starting point carries no time of its own.
  const platform::ValueArray expected{
      Value(ValueDict{{"x", Value(20)}, {"y", Value(41)}, {"pointer", Value("1")}}),
      Value(ValueDict{{"x", Value(20)}, {"y", Value(81)}, {"pointer", Value("1")},
                      {"start_time", Value(15)}}),
      Value(ValueDict{{"x", Value(20)}, {"y", Value(141)}, {"pointer", Value("1")},
                      {"start_time", Value(31)}, {"released", Value(true)}}),
  };
  EXPECT_EQ(a.at("positions"), Value(expected));
}

TEST_F(GesturesManagerTest, AnEmptyTrackerGivesABareComplexEvent) {
  auto event = manager_.buildEvent(GestureTracker("1", {0, 0}, Date(100)));
  const auto a = event->attributes();
  EXPECT_EQ(a.at("interaction.intention"), platform::Value("complex"));
  // Without samples there is no score, so the key is left out rather than sent as zero.
  EXPECT_EQ(a.count("interaction.intention_score"), 0u);
  EXPECT_EQ(a.count("start_time"), 0u);
  EXPECT_EQ(a.at("positions"), platform::Value(platform::ValueArray{}));
}

TEST_F(GesturesManagerTest, EmitGoesThroughTheHandOverOnlyWhenTheServerEnablesGestures) {
  // The switch is read when emitting, not when building: the event is still built, but it reaches
  // no destination and writes no log line.
  config_->gesture = false;
  manager_.emit(manager_.buildEvent(track({0, 0}, {{0, 50}})));
  EXPECT_TRUE(pipeline_->all().empty());
  EXPECT_TRUE(logger_->lines().empty());

  config_->gesture = true;
  manager_.emit(manager_.buildEvent(track({0, 0}, {{0, 50}})));
  EXPECT_EQ(pipeline_->handler->delayed.size(), 1u);
  EXPECT_TRUE(logger_->contains("info: [Gesture] Emitting gesture event"));

  // With the handler no longer delaying, the event goes on to the pipeline, where `canSchedule`
  // chooses between the scheduled and the deferred list. The counts of 1 also show that an event
  // lands in one list, not in several.
  pipeline_->handler->delays = false;
  manager_.emit(manager_.buildEvent(track({0, 0}, {{0, 50}})));
  EXPECT_EQ(pipeline_->scheduled.size(), 1u);
  pipeline_->canSchedule = false;
  manager_.emit(manager_.buildEvent(track({0, 0}, {{0, 50}})));
  EXPECT_EQ(pipeline_->deferred.size(), 1u);
}

}  // namespace
}  // namespace qvx

// The trim of a session's events, newest first, into the recent part to keep and the older rest.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"

namespace qvx::replay::event_trim_test {
namespace {

// One event of a case: its start (seconds since 1970) and, when it has metadata, the screenshot's
// identifier and size.
struct TrimInput {
  double start;
  // When this is false the event gets no metadata at all, and the two fields below are ignored.
  bool hasMetadata = false;
  std::optional<std::string> screenshotId;
  std::optional<double> size;
};

// A size of nullopt still gives the event metadata with an identifier, which differs from plain(),
// where the metadata itself is absent.
TrimInput shot(double start, std::string id, std::optional<double> size) {
  return {start, true, std::move(id), size};
}
TrimInput plain(double start) { return {start, false, std::nullopt, std::nullopt}; }
// The size is set but has no identifier to count it under, so the cases expect it to add nothing.
TrimInput noId(double start, double size) { return {start, true, std::nullopt, size}; }

// The order of the inputs is kept and nothing is sorted, so a case must list its events newest
// first, as the trim expects them.
std::vector<std::shared_ptr<Event>> trimInputEvents(const std::vector<TrimInput>& inputs) {
  std::vector<std::shared_ptr<Event>> events;
  for (const auto& input : inputs) {
    auto event = std::make_shared<Event>(TrackingEventType::touch, platform::Date(input.start));
    if (input.hasMetadata) {
      UIEventMetadata metadata;
      metadata.screenshotId = input.screenshotId;
      metadata.screenshotSize = input.size;
      event->setUIMetadata(metadata);
    }
    events.push_back(std::move(event));
  }
  return events;
}

// Starts stand in for the events in comparisons, which works because no case uses the same start
// twice.
std::vector<double> startsOf(const std::vector<std::shared_ptr<Event>>& events) {
  std::vector<double> starts;
  for (const auto& event : events) starts.push_back(event->startTime().timeIntervalSince1970());
  return starts;
}

struct TrimCase {
  const char* name;
  std::vector<TrimInput> events;
  std::vector<double> kept;
  std::vector<double> removed;
  // Seconds from the newest event to the one that closed the recent part, such as 100 - 90 = 10.
  // It stays 0 when the walk never stops, even if the events span 20 s.
  double trimmedTime;
  double accumulatedSize;
};

TEST(EventTrimTest, SplitsAtTheEventWhereBothThresholdsAreFirstMet) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // With limits of 300 and 10, the walk stops at the first event where the size is above 300 and
  // the time is at least 10 s; that event is still kept. In the first case the sizes add up to
  // 200, 400 and 600 at 0, 5 and 10 s: 400 is enough at 95 but the time is not, so the cut falls
  // after 90. In the third case 150 + 150 is exactly 300, so 85 passes and the 1 added at 80
  // closes it.
  const std::vector<TrimCase> cases = {
      {"distinct screenshots: the third event closes the recent part",
       {shot(100, "a", 200), shot(95, "b", 200), shot(90, "c", 200), shot(80, "d", 200)},
       {100, 95, 90},
       {80},
       10,
       600},
      {"one shared screenshot counts once: the walk never stops",
       {shot(100, "a", 200), shot(95, "a", 200), shot(90, "a", 200), shot(80, "a", 200)},
       {100, 95, 90, 80},
       {},
       0,
       200},
      {"a size of exactly minKB does not stop the walk",
       {shot(100, "a", 150), shot(95, "b", 150), plain(85), shot(80, "c", 1), plain(70)},
       {100, 95, 85, 80},
       {70},
       20,
       301},
      {"exactly minSeconds does stop it",
       {shot(100, "a", 400), plain(90), plain(85)},
       {100, 90},
       {85},
       10,
       400},
      {"no metadata or no identifier: time only",
       {noId(100, 500), plain(90), shot(85, "a", 301), plain(80)},
       {100, 90, 85},
       {80},
       15,
       301},
      {"a NaN size adds nothing",
       {shot(100, "a", nan), shot(95, "b", 200), shot(90, "c", 200), plain(80)},
       {100, 95, 90},
       {80},
       10,
       400},
      {"negative, infinite and absent sizes add nothing",
       {shot(100, "a", -500), shot(95, "b", infinity), shot(92, "x", std::nullopt),
        shot(90, "c", 200), shot(85, "d", 200), plain(80)},
       {100, 95, 92, 90, 85},
       {80},
       15,
       400},
      {"an empty list", {}, {}, {}, 0, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    int calls = 0;
    TrimEventsResult delivered;
    // Declared before it is assigned because the callback captures it by reference to ask whether
    // it has finished; the callback runs only once start() is called.
    std::shared_ptr<TrimEventsOperation> operation;
    operation = std::make_shared<TrimEventsOperation>(
        trimInputEvents(test.events),
        [&](const TrimEventsResult& result) {
          ++calls;
          EXPECT_TRUE(operation->isFinished());
          delivered = result;
        },
        300, 10);
    operation->start();
    // The empty list must deliver its result too, once, like the other cases.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(startsOf(delivered.trimmedEvents), test.kept);
    EXPECT_EQ(startsOf(delivered.eventsToRemove), test.removed);
    // Exact comparison of doubles is fine here, as the expected times and sizes are whole numbers.
    EXPECT_EQ(delivered.trimmedTime, test.trimmedTime);
    EXPECT_EQ(delivered.accumulatedSize, test.accumulatedSize);
    // The set holds exactly the recent part.
    ASSERT_EQ(delivered.remainingEvents.size(), delivered.trimmedEvents.size());
    // Together with the equal sizes checked above, finding each identifier leaves no space for an
    // extra one in the set.
    for (const auto& event : delivered.trimmedEvents) {
      EXPECT_TRUE(delivered.remainingEvents.contains(event->identifier()));
    }
  }
}

TEST(EventTrimTest, TheThresholdsAreTheConfigurationsWhenTheTrimIsBuilt) {
  auto configuration = std::make_shared<ConfigurationController>(nullptr);
  // Null repository and log manager are enough because the trim works only on the events handed to
  // it.
  EventOperationFactory factory(nullptr, nullptr, configuration);
  // With 300 KiB the cut falls after 80 s; with 100 KiB already after 90 s.
  const std::vector<TrimInput> inputs = {shot(100, "a", 200), plain(90), shot(80, "b", 200),
                                         plain(70)};
  // The trims are built without a callback, so the split is read from result() after start(). The
  // static cast relies on build() making nothing but trims.
  auto trimmed = [&](const std::shared_ptr<AsyncOperation>& operation) {
    operation->start();
    return startsOf(std::static_pointer_cast<TrimEventsOperation>(operation)->result().eventsToRemove);
  };
  auto build = [&] {
    return factory.makeOperation(EventOperationType::trim(trimInputEvents(inputs), nullptr));
  };

  // Built before the setting changes but started after it, so an operation that read the
  // configuration at start would cut at 90 here too.
  const auto builtWithDefaults = build();
  configuration->trackingConfiguration()->setMinPOISize(100);
  const auto builtWith100 = build();
  // The sizes reach 200 at 90 and 400 at 80: above 300 only at 80, which leaves 70 to remove.
  EXPECT_EQ(trimmed(builtWithDefaults), (std::vector<double>{70}));
  // Now 200 is already above 100 at the first event, so the time alone decides and the walk stops
  // at 90.
  EXPECT_EQ(trimmed(builtWith100), (std::vector<double>{80, 70}));
  const auto trim = std::static_pointer_cast<TrimEventsOperation>(builtWith100);
  EXPECT_EQ(trim->minKB(), 100);
  EXPECT_EQ(trim->minSeconds(), ReplayLimits::kTrimMinPOITimeSeconds);
}

}  // namespace
}  // namespace qvx::replay::event_trim_test

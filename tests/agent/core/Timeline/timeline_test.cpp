/*
 * Checks that agent time is a reference date plus the machine time elapsed since a reference
 * reading, so later changes of the wall clock do not move it. The tests build a timeline over a
 * fixed or manually moved clock and compare its readings. They also cover the wall-clock fallback,
 * the conversion of ticks to seconds and the instance shared through the registry.
 */
#include "agent/ios-core/Timeline/timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Timeline/mach_time_provider.h"
#include "platform/oslog/log_sink.h"
#include "platform/time/manual_clock.h"

namespace qvx {
namespace {

class FixedMachTime : public MachTimeProviderProtocol {
 public:
  explicit FixedMachTime(double seconds) : seconds_(seconds) {}
  double getMachTime() const override { return seconds_; }

 private:
  double seconds_;
};

TEST(TimelineTest, ReadsReferenceDatePlusElapsedMachineTime) {
  // Elapsed time is 52.5 - 50.0 = 2.5 s, so the reading is 1000 + 2.5 = 1002.5.
  Timeline timeline(std::make_shared<FixedMachTime>(52.5), platform::Date(1000.0), 50.0);
  EXPECT_DOUBLE_EQ(timeline.agentTime().timeIntervalSince1970(), 1002.5);
  EXPECT_DOUBLE_EQ(timeline.referenceMachTime(), 50.0);
  EXPECT_EQ(timeline.referenceSystemTime(), platform::Date(1000.0));
}

TEST(TimelineTest, FollowsMachineTimeAndIgnoresWallClockChanges) {
  platform::ScopedManualClock clock(5'000'000'000, 1'700'000'000.0);
  // Without given references the timeline starts from the clock's current readings, so the manual
  // clock must be in place before this line.
  Timeline timeline(std::make_shared<MachTimeProvider>(), std::nullopt, std::nullopt);
  EXPECT_DOUBLE_EQ(timeline.agentTime().timeIntervalSince1970(), 1'700'000'000.0);

  clock->advanceMachTime(2'500'000'000);  // the machine time moves on by 2.5 s
  const platform::Date afterMachineTime = timeline.agentTime();
  EXPECT_DOUBLE_EQ(afterMachineTime.timeIntervalSince1970(), 1'700'000'002.5);

  clock->advanceWallTime(3600.0);  // the user moves the device clock an hour ahead
  EXPECT_EQ(timeline.agentTime(), afterMachineTime);
  clock->setWallTime(1'000'000'000.0);  // and far back
  EXPECT_EQ(timeline.agentTime(), afterMachineTime);

  clock->advance(1.0);
  EXPECT_DOUBLE_EQ(timeline.agentTime().timeIntervalSince1970(), 1'700'000'003.5);
}

TEST(TimelineTest, InvalidReferenceMachTimeFallsBackToTheWallClockAndWarnsEveryTime) {
  auto sink = std::make_shared<platform::CaptureLogSink>();
  const platform::ScopedLogSink scopedSink(sink);
  const auto logger = std::dynamic_pointer_cast<Logger>(Assembly::shared().getLogger());
  ASSERT_NE(logger, nullptr);
  logger->setLogLevel(LogLevel::all);

  platform::ScopedManualClock clock(1'000'000'000, 1'700'000'000.0);
  // Zero and negative references both count as invalid.
  for (double reference : {0.0, -3.0}) {
    Timeline timeline(std::make_shared<MachTimeProvider>(), platform::Date(10.0), reference,
                      logger);
    // Moved after construction to show that the fallback reads the wall clock at the call and
    // ignores the reference date 10.0.
    clock->setWallTime(1'800'000'000.0);
    EXPECT_DOUBLE_EQ(timeline.agentTime().timeIntervalSince1970(), 1'800'000'000.0) << reference;
  }
  // The lines must have reached the sink before they are counted.
  logger->waitUntilWritten();
  logger->setLogLevel(LogLevel::off);

  const auto lines = sink->lines();
  const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.ends_with("] invalid mach time -> defaulting to Date()");
  });
  EXPECT_EQ(warnings, 2);
}

TEST(MachTimeProviderTest, ConvertsTicksWithTheTimebase) {
  platform::ScopedManualClock clock(24'000'000, 0.0);
  const MachTimeProvider provider(125, 3);
  // One tick lasts 125/3 ns, so 24,000,000 ticks make 1e9 ns, which is 1 s.
  EXPECT_NEAR(provider.conversionFactor(), 125.0 / 3.0 / 1e9, 1e-21);
  EXPECT_NEAR(provider.getMachTime(), 1.0, 1e-12);
  // The machine's own timebase counts nanoseconds.
  EXPECT_NEAR(MachTimeProvider().getMachTime(), 0.024, 1e-12);
}

TEST(TimelineTest, TheRegistryKeepsOneClockWithFixedReferences) {
  const auto first = Assembly::shared().getTimeline();
  // A separate Assembly object must still hand out the same timeline.
  const auto second = Assembly().getTimeline();
  ASSERT_EQ(first, second);
  const auto* timeline = dynamic_cast<const Timeline*>(first.get());
  ASSERT_NE(timeline, nullptr);
  EXPECT_GT(timeline->referenceMachTime(), 0.0);
  const platform::Date earlier = first->agentTime();
  const platform::Date later = second->agentTime();
  EXPECT_LE(earlier, later);
}

}  // namespace
}  // namespace qvx

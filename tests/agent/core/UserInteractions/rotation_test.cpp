/*
 * Checks that the rotation tracker joins and leaves the device state listeners correctly, and that
 * its event has a fixed set of attributes. The tests read the monitor's live listener table and
 * the recorded log after each start or stop.
 */
#include <gtest/gtest.h>

#include <memory>

#include "agent/ios-core/DeviceState/device_state_monitor.h"
#include "agent/ios-core/UserInteractions/rotation_event_tracker.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

TEST(RotationEventTrackerTest, StartRegistersOnceAndStopTakesItOff) {
  auto logger = std::make_shared<RecordingLogger>();
  auto monitor = std::make_shared<DeviceStateMonitor>(logger);
  // Registration needs just the monitor and the logger; the two null dependencies are not used by
  // starting or stopping.
  auto tracker = std::make_shared<RotationEventTracker>(monitor, nullptr, nullptr, logger);
  auto& listeners = monitor->stateChanges();

  tracker->stop();  // never started: nothing changes
  EXPECT_TRUE(listeners.allListeners().empty());

  tracker->start();
  // The second start logs again but must not add a second entry, or one rotation would be reported
  // twice.
  tracker->start();
  ASSERT_EQ(listeners.allListeners().size(), 1u);
  EXPECT_EQ(listeners.allListeners()[0].get(), tracker.get());
  EXPECT_EQ(logger->lines(), (std::vector<std::string>{"info: RotationEventTracker started.",
                                                       "info: RotationEventTracker started."}));

  tracker->stop();
  EXPECT_TRUE(listeners.allListeners().empty());
  EXPECT_EQ(logger->lines().size(), 2u);  // stopping logs nothing

  // A tracker that goes away leaves the table by itself.
  tracker->start();
  // This drops the last owning pointer. The table must therefore not keep its listeners alive, and
  // the entry vanishes without a call to `stop`.
  tracker.reset();
  EXPECT_TRUE(listeners.allListeners().empty());
}

TEST(RotationEventTrackerTest, TheEventIsAnInteractionWithoutOrientation) {
  const RotationChangeEvent event;
  // The whole dictionary is compared, so an added orientation key would fail here.
  EXPECT_EQ(event.attributes(),
            (platform::ValueDict{{"interaction.type", platform::Value("rotation")},
                                 {"characteristics.has_user_interaction", platform::Value(true)}}));
  EXPECT_TRUE(event.customAttributes().empty());
  EXPECT_EQ(event.dispatchType(), DispatchType::normal);
}

}  // namespace
}  // namespace qvx

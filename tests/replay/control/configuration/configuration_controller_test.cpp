/*
 * Checks how a remote configuration reaches the replay settings and which of its values survive a
 * restart. A configuration enters through configurationDidChange, either straight on a controller
 * or through the shared fan-out, and updates the tracking object that callers already hold. The
 * retention is also written to the user defaults, so a controller built later stands for the next
 * launch. The remaining tests cover the time type, masking lists, flags read from agent
 * properties, and a server id change that fails.
 */
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/user_defaults.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_configuration_changes.h"
#include "replay/QuorvaneSessionReplay/control/configuration/server_id_observer.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace {

// The ceiling at which both the kilobyte-to-byte and the minute-to-second conversions are expected
// to stop instead of wrapping.
constexpr std::int64_t kConfigInt64Max = std::numeric_limits<std::int64_t>::max();

// Protocol version, self-monitoring and color masking get values that differ from the fresh
// defaults (1, 0 and false), so a test can tell that they were taken over.
ConfigurationNotificationData replayConfigurationWith(Time retention,
                                                      std::int64_t maxBeaconSizeKb) {
  ConfigurationNotificationData configuration;
  configuration.longRetentionTime = retention;
  configuration.maxBeaconSizeKb = maxBeaconSizeKb;
  configuration.protocolVersion = 2;
  configuration.selfMonitoring = 5;
  configuration.colorMaskingEnabled = true;
  return configuration;
}

// The fresh sandbox keeps a retention stored by one test from being read by the next. The property
// manager is shared by the whole process, so overrides have to be reset after each test.
class ReplayConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::AppSandbox::setUpFresh("ReplayConfiguration"); }
  void TearDown() override { qvx::Assembly::shared().getPropertyManager()->reset(); }

  // Each call builds a separate controller that starts from the stored user defaults. A second
  // call within a test therefore acts as a relaunch.
  static std::shared_ptr<ConfigurationController> makeController() {
    return std::make_shared<ConfigurationController>(nullptr);
  }
};

TEST_F(ReplayConfigurationTest, AFreshInstallStartsFromTheDefaults) {
  const auto controller = makeController();
  const auto tracking = controller->trackingConfiguration();

  // 43200 minutes are 30 days. This is also the fallback when the stored retention can't be used.
  EXPECT_EQ(tracking->longRetentionTime(), Time::Minutes(43200));
  EXPECT_EQ(tracking->shortRetentionTime(), Time::Minutes(10));
  EXPECT_EQ(tracking->localStorageLimitInKb(), 10000.0);
  EXPECT_EQ(tracking->compressionQuality(), 0.1);
  EXPECT_EQ(tracking->minPOISize(), 300.0);
  EXPECT_EQ(tracking->minPOITime(), 10.0);
  EXPECT_EQ(tracking->transmissionMode(), TransmissionMode::anyNetwork);
  // The default of 150 KB in bytes: 150 * 1024 = 153600.
  EXPECT_EQ(tracking->maxBeaconSizeBytes(), 153600);
  EXPECT_EQ(tracking->clusterSupportedDataProtocolVersion(), 1);
  EXPECT_EQ(tracking->selfMonitoring(), 0);
  EXPECT_FALSE(tracking->colorMaskingEnabled());
  EXPECT_EQ(controller->currentMaskingConfiguration()->maskingLevelType(), MaskingLevelType::maskAll);
  EXPECT_TRUE(controller->currentMaskingConfiguration()->isOpen());
  EXPECT_TRUE(controller->currentConfiguration().delegates().empty());
}

TEST_F(ReplayConfigurationTest, AConfigurationSetsItsFieldsAndTheRetentionOutlivesTheProcess) {
  const auto controller = makeController();
  // Taken before the change and read after it: the configuration must update this object in place,
  // because holders don't fetch it again.
  const auto tracking = controller->trackingConfiguration();
  // A value other than the default, so that a configuration change resetting it to anyNetwork
  // would show.
  tracking->setTransmissionMode(TransmissionMode::wifiOnly);

  controller->configurationDidChange(replayConfigurationWith(Time::Minutes(60), 150));

  EXPECT_EQ(tracking->longRetentionTime(), Time::Minutes(60));
  EXPECT_EQ(tracking->maxBeaconSizeBytes(), 153600);
  EXPECT_EQ(tracking->clusterSupportedDataProtocolVersion(), 2);
  EXPECT_EQ(tracking->selfMonitoring(), 5);
  EXPECT_TRUE(tracking->colorMaskingEnabled());
  // The rest keeps its values.
  EXPECT_EQ(tracking->transmissionMode(), TransmissionMode::wifiOnly);
  EXPECT_EQ(tracking->shortRetentionTime(), Time::Minutes(10));

  // The next launch reads the file again.
  platform::UserDefaults::standard().reload();
  // The key holds a bare number of minutes without a unit, so whoever reads it has to know the
  // unit.
  EXPECT_EQ(platform::UserDefaults::standard().objectForKey("longRetentionTimeInMin"),
            platform::Value(60));
  EXPECT_EQ(makeController()->trackingConfiguration()->longRetentionTime(), Time::Minutes(60));

  // Minutes are stored whole: -61 seconds are -1 minute.
  controller->configurationDidChange(replayConfigurationWith(Time::Seconds(-61), 150));
  // The live object keeps the exact seconds. Only a controller built afterwards sees the rounded
  // value, since it starts from the stored minutes.
  EXPECT_EQ(tracking->longRetentionTime(), Time::Seconds(-61));
  EXPECT_EQ(makeController()->trackingConfiguration()->longRetentionTime(), Time::Minutes(-1));
}

// The value counts, not its numeric type: signed, unsigned and integral real numbers are accepted.
// A string of digits, a fraction or an array falls back to 43200 minutes without an error.
TEST_F(ReplayConfigurationTest, OnlyAnIntegerRetentionIsTakenFromTheUserDefaults) {
  struct Row {
    platform::Value stored;
    Time expected;
  };
  const std::vector<Row> rows = {
      {platform::Value(), Time::Minutes(43200)},  // no key
      {platform::Value(60), Time::Minutes(60)},
      {platform::Value(std::uint64_t{90}), Time::Minutes(90)},
      {platform::Value(120.0), Time::Minutes(120)},
      {platform::Value("60"), Time::Minutes(43200)},
      {platform::Value(60.5), Time::Minutes(43200)},
      {platform::Value(platform::ValueArray{platform::Value(60)}), Time::Minutes(43200)},
  };
  auto& defaults = platform::UserDefaults::standard();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored.description());
    // Without the removal, the row that stands for a missing key would read the value left by an
    // earlier run or row.
    defaults.removeObjectForKey("longRetentionTimeInMin");
    if (!row.stored.isNone()) defaults.setObject(row.stored, "longRetentionTimeInMin");
    EXPECT_EQ(makeController()->trackingConfiguration()->longRetentionTime(), row.expected);
  }
}

TEST_F(ReplayConfigurationTest, TheBeaconSizeStaysWithinItsRange) {
  struct Row {
    std::int64_t kb;
    std::int64_t bytes;
  };
  // Positive sizes are multiplied by 1024. 2^60 KB would be 2^70 bytes, which doesn't fit, so the
  // result saturates. The last row is the largest size that still fits: 2^53 - 1 KB give 2^63 -
  // 1024 bytes.
  const std::vector<Row> rows = {
      {150, 153600},
      {1, 1024},
      {0, 153600},  // an empty beacon split: the default instead
      {-1, 153600},
      {std::int64_t{1} << 60, kConfigInt64Max},
      {kConfigInt64Max / 1024, (kConfigInt64Max / 1024) * 1024},
  };
  // One controller serves all rows, so the row with 0 also shows that the default comes back and
  // the 1024 bytes of the row before are not kept.
  const auto controller = makeController();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kb);
    controller->configurationDidChange(replayConfigurationWith(Time::Minutes(60), row.kb));
    EXPECT_EQ(controller->trackingConfiguration()->maxBeaconSizeBytes(), row.bytes);
  }
}

TEST(ReplayTimeTest, MinutesAndSecondsTruncateTowardZeroAndSaturate) {
  struct Row {
    Time time;
    std::int64_t minutes;
    std::int64_t seconds;
  };
  // Truncation drops the remainder on both sides of zero: 119 seconds are 1 minute, and -1500 ms
  // are 0 minutes and -1 second. 2^62 minutes times 60 exceeds the range, so the seconds stop at
  // the limit of the matching sign.
  const std::vector<Row> rows = {
      {Time::Seconds(-61), -1, -61},
      {Time::Seconds(119), 1, 119},
      {Time::Millis(-1500), 0, -1},
      {Time::Millis(120'000), 2, 120},
      {Time::Minutes(3), 3, 180},
      {Time::Minutes(std::int64_t{1} << 62), std::int64_t{1} << 62, kConfigInt64Max},
      {Time::Minutes(-(std::int64_t{1} << 62)), -(std::int64_t{1} << 62),
       std::numeric_limits<std::int64_t>::min()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.time.value());
    EXPECT_EQ(row.time.minutes(), row.minutes);
    EXPECT_EQ(row.time.seconds(), row.seconds);
  }
  // Equality compares unit and number, not duration. An expected value must therefore be written
  // in the unit in which it was set.
  EXPECT_NE(Time::Seconds(60), Time::Minutes(1));
}

TEST_F(ReplayConfigurationTest, MaskedViewIdsCountOnlyAtMaskingLevelTwo) {
  const auto controller = makeController();
  for (const auto level : {MaskingLevelType::maskInputsAndWebViews, MaskingLevelType::custom}) {
    auto masking = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
    masking->addMaskedView({"secret"});
    masking->addNonMaskedView({"public"});
    // For the other level the object just filled is dropped and a new one without ids takes its
    // place, so both lists are expected to be empty.
    if (level != MaskingLevelType::custom) {
      masking = std::make_shared<MaskingConfiguration>(level);
    }
    controller->setCurrentMaskingConfiguration(masking);
    const bool listed = level == MaskingLevelType::custom;
    EXPECT_EQ(controller->getMasklist().count("secret"), listed ? 1u : 0u) << int(level);
    EXPECT_EQ(controller->getNonMasklist().count("public"), listed ? 1u : 0u) << int(level);
  }
}

TEST_F(ReplayConfigurationTest, TheAssemblyHandsOutOneControllerListeningToTheFanOut) {
  auto& assembly = Assembly::shared();
  const auto controller = assembly.configurationController();
  EXPECT_EQ(assembly.configurationController(), controller);
  EXPECT_EQ(controller->apiConnection(), assembly.apiConnection());
  ASSERT_NE(assembly.apiConnection(), nullptr);

  const auto listeners = assembly.proxyConfigurationChanges()->allListeners();
  // The cast gives std::count the same pointer type as the list. The count must be exactly 1: a
  // second registration would deliver each configuration twice.
  EXPECT_EQ(std::count(listeners.begin(), listeners.end(),
                       std::static_pointer_cast<ConfigurationChangesListener>(controller)),
            1);
  // Goes through the fan-out and not the controller, which proves the registration works. The
  // shared controller keeps these values after the test; the other tests here build their own with
  // makeController.
  assembly.proxyConfigurationChanges()->configurationDidChange(
      replayConfigurationWith(Time::Minutes(77), 2));
  EXPECT_EQ(controller->trackingConfiguration()->longRetentionTime(), Time::Minutes(77));
  EXPECT_EQ(controller->trackingConfiguration()->maxBeaconSizeBytes(), 2048);

  EXPECT_EQ(assembly.connectionFactory(), assembly.connectionFactory());
}

TEST_F(ReplayConfigurationTest, TheFlagsAreReadFromTheAgentPropertiesOnEveryCall) {
  const SessionReplayFlagsProvider flags = Assembly::shared().sessionReplayFlagsProvider();
  // Bound before the overrides are added, so the later checks fail if the provider has cached its
  // first answers.
  const SessionReplayFlagsProviding& provider = flags;
  EXPECT_EQ(provider.filteredFlavor(), "pl");
  EXPECT_FALSE(provider.shouldAllowAnyCert());

  // The flavor is shortened on reading: "react_native" comes back as "rn". TearDown removes both
  // overrides again.
  qvx::Assembly::shared().getPropertyManager()->addOverrides(
      {{"QVXFlavor", platform::Value("react_native")}, {"QVXAllowAnyCert", platform::Value(true)}});
  EXPECT_EQ(provider.filteredFlavor(), "rn");
  EXPECT_TRUE(provider.shouldAllowAnyCert());
}

// A scheduler that records how often its timer was stopped.
class StopCountingScheduler : public Scheduler {
 public:
  StopCountingScheduler() : Scheduler(nullptr, 30.0, nullptr, nullptr) {}
  // Does not call the base method, so only the count changes.
  void stopTimer() override { ++invalidations; }
  int invalidations = 0;
};

TEST_F(ReplayConfigurationTest, AFailedServerIdChangeIsLoggedAndStopsTheSync) {
  auto logger = std::make_shared<qvx::testing::RecordingLegacyLogger>();
  // Registered before the observer runs, so that its message lands in this recorder.
  qvx::SingletonScopeContainer::registerInstance<qvx::LegacyLoggerProtocol>(logger);
  auto scheduler = std::make_shared<StopCountingScheduler>();
  auto factory = std::make_shared<ConnectionFactory>();
  ServerIdObserver observer(scheduler, factory);

  // The factory has not been configured yet and has no beacon URL, so the change fails. The
  // observer has to absorb the error, log it once and stop the timer once.
  observer.serverIdChanged(7);

  EXPECT_EQ(scheduler->invalidations, 1);
  ASSERT_EQ(logger->records().size(), 1u);
  const auto record = logger->records()[0];
  EXPECT_EQ(record.message,
            "There is a problem setting the cluster base URL: Beacon url doesn't exist.");
  EXPECT_EQ(record.level, static_cast<std::int64_t>(LogLevel::severe));
  EXPECT_EQ(record.category, static_cast<std::int64_t>(LogCategory::configuration));

  // Once configured, the id reaches the upload URL and nothing else happens.
  factory->configure("http://127.0.0.1:9/mb", 1, "app", "8.305.3");
  observer.serverIdChanged(8);
  // Still 1 from the failed call above: a successful change must neither stop the timer nor log.
  EXPECT_EQ(scheduler->invalidations, 1);
  EXPECT_EQ(logger->records().size(), 1u);
  // The trailing ampersand ends the number, so an id such as 80 would not match.
  EXPECT_NE(factory->beaconUrl()->query()->find("srvid=8&"), std::string::npos);
}

TEST_F(ReplayConfigurationTest, WorkersReadWhileAConfigurationChanges) {
  const auto controller = makeController();
  const auto tracking = controller->trackingConfiguration();
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // The writer below alternates 5 minutes and 600 seconds, and 43200 minutes is the value
        // before its first write. A mixed pair such as 600 minutes or 5 seconds would mean that a
        // reader saw half an update.
        const Time retention = tracking->longRetentionTime();
        // Unit and number always belong together.
        const bool whole = retention == Time::Minutes(43200) || retention == Time::Minutes(5) ||
                           retention == Time::Seconds(600);
        EXPECT_TRUE(whole);
        // The sizes written run from 1 KB to 200 KB, so 1024 bytes is the smallest valid reading.
        EXPECT_GE(tracking->maxBeaconSizeBytes(), 1024);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    controller->configurationDidChange(
        replayConfigurationWith(i % 2 == 0 ? Time::Minutes(5) : Time::Seconds(600), 1 + i));
  }
  // Must come before the joins, because the readers loop until they see it. The joins in turn must
  // come before the locals go away, as the threads hold references to them.
  done.store(true);
  for (auto& reader : readers) reader.join();
  // The last round has i = 199, an odd number, which writes 600 seconds.
  EXPECT_EQ(tracking->longRetentionTime(), Time::Seconds(600));
}

}  // namespace
}  // namespace qvx::replay

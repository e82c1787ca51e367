/*
 * Checks how privacy choices are stored, cached and turned into effective permissions. A manager
 * writes through the runtime properties to the standard user defaults and asks a callback whether
 * opt-in mode is on; when it is off, fixed answers replace the stored choices. A second callback
 * reports changes and is counted here. The later tests look at the cache of the runtime properties
 * on its own and at the builder that turns a manager's state into an options object or dictionary.
 */
#include <gtest/gtest.h>

#include <optional>

#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/user_defaults.h"

namespace qvx {
namespace {

using platform::Value;

class PrivacyManagerTest : public ::testing::Test {
 protected:
  // The tests share the standard user defaults, so each one starts from a fresh sandbox to keep
  // choices from leaking into the next.
  void SetUp() override { platform::AppSandbox::setUpFresh("PrivacyApp"); }

  // A manager over fresh runtime properties on the standard user defaults.
  QVXPrivacyManager manager(bool optIn) {
    // Each manager gets new runtime properties and so an empty cache, which makes it read what the
    // store holds. The second callback captures the fixture, so a manager must not outlive it.
    return QVXPrivacyManager(
        std::make_shared<QVXRuntimeProperties>(), [optIn] { return optIn; },
        [this] { ++notifications_; });
  }

  int notifications_ = 0;
};

// An empty member means the key is not written at all, which differs from storing false.
struct Stored {
  std::optional<Value> level = std::nullopt;
  std::optional<Value> crashes = std::nullopt;
  std::optional<Value> replay = std::nullopt;
  std::optional<Value> screen = std::nullopt;
};
// screen has three states: nullopt stands for no choice made, which is not the same as a refusal.
struct Effective {
  int32_t level;
  bool performance, userBehavior, crash, replay;
  std::optional<bool> screen = std::nullopt;
};

TEST_F(PrivacyManagerTest, EffectiveStateFollowsOptInModeAndStoredChoices) {
  struct Row {
    const char* name;
    bool optIn;
    Stored stored;
    Effective expected;
  };
  // Without opt-in the result is level 2 with crash reporting on, and replay and screen recording
  // off, whatever is stored. With opt-in, level 1 allows performance data only and level 2 adds
  // user behaviour. A stored 5 or raw data counts as level 0, while the text "2" is still read as
  // 2.
  const Row rows[] = {
      {"no opt-in ignores stored choices",
       false,
       {Value(0), Value(false), Value(true), Value(true)},
       {2, true, true, true, false, false}},
      {"opt-in with nothing stored", true, {}, {0, false, false, false, false, std::nullopt}},
      {"opt-in performance",
       true,
       {Value(1), Value(true), Value(false), Value(false)},
       {1, true, false, true, false, false}},
      {"opt-in user behaviour",
       true,
       {Value(2), Value(false), Value(true), Value(true)},
       {2, true, true, false, true, true}},
      {"level out of range reads as off", true, {Value(5)}, {0, false, false, false, false, {}}},
      {"level of another type reads as off",
       true,
       {Value::data({1})},
       {0, false, false, false, false, {}}},
      {"level as text", true, {Value("2")}, {2, true, true, false, false, std::nullopt}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // SetUp runs once per test and not per row, so without this the keys of one row would remain
    // for rows that leave them empty.
    platform::AppSandbox::setUpFresh("PrivacyApp");
    auto& defaults = platform::UserDefaults::standard();
    if (row.stored.level) defaults.setObject(*row.stored.level, kQVXDataCollectionLevelKey);
    if (row.stored.crashes) defaults.setObject(*row.stored.crashes, kQVXOptInCrashesKey);
    if (row.stored.replay) defaults.setObject(*row.stored.replay, kQVXCrashReplayKey);
    if (row.stored.screen) defaults.setObject(*row.stored.screen, kQVXScreenRecordKey);
    // Created after the defaults are filled, so the values it reads are those of this row.
    const QVXPrivacyManager privacy = manager(row.optIn);
    EXPECT_EQ(privacy.dataCollectionLevel(), row.expected.level);
    EXPECT_EQ(privacy.allowsPerformanceDataCollection(), row.expected.performance);
    EXPECT_EQ(privacy.allowsUserBehaviorDataCollection(), row.expected.userBehavior);
    EXPECT_EQ(privacy.crashReportingOptedIn(), row.expected.crash);
    EXPECT_EQ(privacy.crashedSessionReplayOptedIn(), row.expected.replay);
    EXPECT_EQ(privacy.screenRecordOptedIn(), row.expected.screen);
  }
}

TEST_F(PrivacyManagerTest, WithoutOptInOnlyTheLevelIsStored) {
  QVXPrivacyManager privacy = manager(false);
  // The level is written even with opt-in off and sends the only notification. The three choices
  // after it are dropped, leaving no key behind.
  privacy.setDataCollectionLevel(1);
  privacy.setCrashReportingOptedIn(false);
  privacy.setCrashedSessionReplayOptedIn(true);
  privacy.setScreenRecordOptedIn(true);

  auto& defaults = platform::UserDefaults::standard();
  EXPECT_EQ(defaults.objectForKey(kQVXDataCollectionLevelKey), Value(1));
  EXPECT_TRUE(defaults.objectForKey(kQVXOptInCrashesKey).isNone());
  EXPECT_TRUE(defaults.objectForKey(kQVXCrashReplayKey).isNone());
  EXPECT_TRUE(defaults.objectForKey(kQVXScreenRecordKey).isNone());
  EXPECT_EQ(notifications_, 1);
  // The stored level is ignored as long as opt-in mode is off.
  EXPECT_EQ(privacy.dataCollectionLevel(), 2);
}

TEST_F(PrivacyManagerTest, OptInChoicesPersistAcrossAReloadOfUserDefaults) {
  {
    // The inner scope ends this manager and its cached values before the next one is created, so
    // the later checks can't be answered from memory.
    QVXPrivacyManager privacy = manager(true);
    privacy.setDataCollectionLevel(1);
    privacy.setCrashReportingOptedIn(true);
    privacy.setCrashedSessionReplayOptedIn(true);
    privacy.setScreenRecordOptedIn(false);
    // Level and crash choice tell the core module; replay and screen recording do not.
    EXPECT_EQ(notifications_, 2);
  }
  // Next app run: the values come from the file.
  platform::UserDefaults::standard().reload();
  const QVXPrivacyManager privacy = manager(true);
  EXPECT_EQ(privacy.dataCollectionLevel(), 1);
  EXPECT_TRUE(privacy.crashReportingOptedIn());
  EXPECT_TRUE(privacy.crashedSessionReplayOptedIn());
  EXPECT_EQ(privacy.screenRecordOptedIn(), std::optional<bool>(false));
  EXPECT_EQ(platform::UserDefaults::standard().objectForKey(kQVXOptInCrashesKey), Value(true));

  // A cleared screen-recording choice is removed from the store.
  QVXPrivacyManager(
      std::make_shared<QVXRuntimeProperties>(), [] { return true; }, nullptr)
      .setScreenRecordOptedIn(std::nullopt);
  // Reads back as nullopt and not as the false stored earlier, which shows that the key itself was
  // removed.
  platform::UserDefaults::standard().reload();
  EXPECT_EQ(manager(true).screenRecordOptedIn(), std::nullopt);
}

TEST_F(PrivacyManagerTest, AnInvalidLevelIsStoredAndReadBackAsOff) {
  QVXPrivacyManager privacy = manager(true);
  // The setter does not check the range; the correction happens on reading. The store therefore
  // keeps 5 while the manager answers 0 and refuses performance data.
  privacy.setDataCollectionLevel(5);
  EXPECT_EQ(platform::UserDefaults::standard().objectForKey(kQVXDataCollectionLevelKey), Value(5));
  EXPECT_EQ(privacy.dataCollectionLevel(), 0);
  EXPECT_FALSE(privacy.allowsPerformanceDataCollection());
}

TEST_F(PrivacyManagerTest, CacheAnswersKnownKeysWithoutAskingTheStore) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(Value(true), kQVXFirstVisitSentKey);
  QVXRuntimeProperties properties;
  // First read of the process comes from the store (an earlier run wrote it).
  EXPECT_TRUE(properties.firstVisitSent());

  // Removing a key makes the cache remember it as absent. The value written straight to the
  // defaults on the next line is therefore not seen.
  properties.removeObjectForKey(kQVXFirstVisitSentKey);
  defaults.setObject(Value(true), kQVXFirstVisitSentKey);  // another writer
  EXPECT_TRUE(properties.objectforKey(kQVXFirstVisitSentKey).isNone());
  EXPECT_FALSE(properties.firstVisitSent());

  properties.setOptInCrashes(Value(false));
  // Clearing does not lead to a new read from the store: the choice now reads as none, although
  // the defaults still hold false.
  properties.clearCache();
  EXPECT_TRUE(properties.optInCrashes().isNone());
  EXPECT_EQ(defaults.objectForKey(kQVXOptInCrashesKey), Value(false));

  // A none value removes; the last app start bypasses the cache.
  properties.setObject(Value(), kQVXOptInCrashesKey);
  EXPECT_TRUE(defaults.objectForKey(kQVXOptInCrashesKey).isNone());
  properties.setLastAppStart(1714555812.5);
  EXPECT_DOUBLE_EQ(defaults.doubleForKey(kQVXLastAppStartKey), 1714555812.5);
  // Written behind the back of the properties object, yet returned by the next read, unlike the
  // cached keys above.
  defaults.setDouble(7.0, kQVXLastAppStartKey);
  EXPECT_DOUBLE_EQ(properties.lastAppStart(), 7.0);
}

TEST_F(PrivacyManagerTest, OptionsCopyAndDictionaryForm) {
  QVXPrivacyManager privacy = manager(true);
  privacy.setDataCollectionLevel(2);
  privacy.setCrashReportingOptedIn(true);
  // Copies the manager's present state. Replay was never chosen and reads as false, whereas the
  // unset screen choice stays nullopt.
  const auto current = QVXUserOptionsBuilder::currentOptions(&privacy);
  EXPECT_TRUE(current->crashReportingOptedIn());
  EXPECT_FALSE(current->crashReplayOptedIn());
  EXPECT_EQ(current->screenRecordOptedIn(), std::nullopt);
  EXPECT_EQ(current->dataCollectionLevel(), 2);

  // The unset screen choice is kept as an explicit null entry, so the dictionary has the same four
  // keys with or without a choice.
  EXPECT_EQ(QVXUserOptionsBuilder::optionsAsDictionary(*current),
            (platform::ValueDict{{"crashReportingOptedIn", Value(true)},
                                 {"crashReplayOptedIn", Value(false)},
                                 {"screenRecordOptedIn", Value::null()},
                                 {"dataCollectionLevel", Value(2)}}));

  // The arguments are crash reporting, crash replay, screen recording and level, in that order.
  // Crash reporting alone is false, so mixing it up with a neighbour would show in the dictionary
  // below.
  const QVXUserOptionsInternal app(false, true, true, 1);
  const auto copied = QVXUserOptionsBuilder::completeOptionsFrom(app);
  EXPECT_EQ(QVXUserOptionsBuilder::optionsAsDictionary(*copied),
            (platform::ValueDict{{"crashReportingOptedIn", Value(false)},
                                 {"crashReplayOptedIn", Value(true)},
                                 {"screenRecordOptedIn", Value(true)},
                                 {"dataCollectionLevel", Value(1)}}));
}

}  // namespace
}  // namespace qvx

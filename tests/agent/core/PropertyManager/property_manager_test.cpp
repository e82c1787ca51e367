/*
 * Checks how a property store answers when several sources name the same key: environment,
 * overrides, settings file, Info.plist and built-in default, in that order. A test first writes
 * property lists into the bundle and sets environment variables, then calls makeStore, because
 * construction already loads and validates them. After that it reads getters, adds overrides or
 * resets, and compares both the answers and the lines gathered by logger_. Calling take() empties
 * that log, so a take() just before a step isolates the lines that step produces.
 */
#include "agent/ios-core/PropertyManager/property_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/foundation/system/process_info.h"
#include "tests/agent/core/PropertyManager/property_store_fixture.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// Mixes agent keys with two foreign ones, CFBundleIdentifier and SomeSdkApiKey, and holds some
// values in awkward forms: QVXAutoStart is the text YES, and QVXDebugMasking is present but false.
// Several tests depend on these exact values. The XML declaration directly follows the opening
// parenthesis because XML allows nothing in front of it.
constexpr const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.example.config</string>
  <key>SomeSdkApiKey</key><string>s3cr3t</string>
  <key>QVXLogLevel</key><string>INFO</string>
  <key>QVXBeaconURL</key><string>https://info.example/mbeacon</string>
  <key>QVXApplicationID</key><string>info-app</string>
  <key>QVXFlavor</key><string>flutter</string>
  <key>QVXSessionStoreVersion</key><integer>1</integer>
  <key>QVXDebugMasking</key><false/>
  <key>QVXAutoStart</key><string>YES</string>
</dict>
</plist>
)";

using PropertyManagerTest = PropertyStoreTest;

// QVXBeaconURL shows the chain best: Info.plist says info.example, the settings file
// settings.example and the override override.example. The override is returned because no
// environment variable names that key.
TEST_F(PropertyManagerTest, FirstSourceWinsFromEnvironmentToDefault) {
  writeText("Info.plist", kInfoPlist);
  // Binary here and XML text for Info.plist, so one store has to load both encodings.
  writePlist("Quorvane.plist",
             {{"QVXLogLevel", Value("SEVERE")},
              {"QVXBeaconURL", Value("https://settings.example/mbeacon")},
              {"QVXApplicationID", Value("settings-app")}},
             platform::PropertyListSerialization::Format::Binary);
  // The variables must exist before makeStore, since the two warnings checked next come from
  // construction, ahead of any getter call.
  platform::ScopedEnvironmentValue level("QVXLogLevel", "ALL");
  platform::ScopedEnvironmentValue anr("QVXANRTimeout", "50");
  platform::ScopedEnvironmentValue autoStart("QVXAutoStart", "false");
  platform::ScopedEnvironmentValue controls("QVXExcludedControls", "UIButton,UISwitch");
  platform::ScopedEnvironmentValue store("QVXSessionStoreVersion", "two");
  platform::ScopedEnvironmentValue unrelated("HOME_AWAY", "x");
  auto properties = makeStore();
  // The limit for QVXANRTimeout is 20, so 50 is clamped rather than refused and the getter later
  // returns 20. The text "two" in the next check holds no number to clamp and is dropped, which
  // lets the 1 from Info.plist through.
  EXPECT_TRUE(logger_->contains(
      "warning: Tried to use key QVXANRTimeout with value 50, which is above the maximum allowed "
      "values. Setting QVXANRTimeout to 20."));
  EXPECT_TRUE(logger_->contains(
      "warning: Tried to load non-int value to int property constant: QVXSessionStoreVersion "
      "with value: two"));
  // The WARNING override loses to ALL from the environment, while the URL override wins over both
  // files.
  properties->addOverrides({{"QVXLogLevel", Value("WARNING")},
                            {"QVXBeaconURL", Value("https://override.example/mbeacon")}});
  logger_->take();

  EXPECT_EQ(properties->logLevel(), "ALL");                                // environment
  EXPECT_EQ(properties->beaconUrl(), "https://override.example/mbeacon");  // override
  EXPECT_EQ(properties->applicationId(), "settings-app");                  // settings file
  EXPECT_EQ(properties->flavor(), "flutter");                              // Info.plist
  EXPECT_EQ(properties->hybridApplicationMode(), "cookies");               // default
  EXPECT_EQ(properties->anrTimoutInterval(), 20);                          // environment, clamped
  EXPECT_FALSE(properties->isAutoStart());                                 // environment, converted
  EXPECT_EQ(properties->excludedControls(), (std::vector<std::string>{"UIButton", "UISwitch"}));
  EXPECT_EQ(properties->sessionStoreVersion(), 1);  // unconvertible environment text skipped
  // Six variables are set above. HOME_AWAY is not a property key and is left out, so five count,
  // including the session store text that could not be converted.
  EXPECT_EQ(properties->currentEnvironmentProperties().size(), 5u);
  EXPECT_TRUE(
      logger_->contains("info: Using environment property override key=QVXLogLevel "
                        "with value=ALL"));
  logger_->take();
  // Reading the key a second time logs the same single line again: the message belongs to each
  // read, not just to the first.
  properties->getStringProperty("QVXLogLevel");
  EXPECT_EQ(logger_->take(), std::vector<std::string>{"info: Using environment property override "
                                                      "key=QVXLogLevel with value=ALL"});

  // Reset drops the overrides, so the URL falls back one step to the settings file and not as far
  // as Info.plist.
  properties->reset();
  EXPECT_EQ(properties->beaconUrl(), "https://settings.example/mbeacon");
}

// A reader may keep what it derived from a value while the configuration state stays the same:
// every override and reset names a new state, unique among all stores.
TEST_F(PropertyManagerTest, EveryChangeNamesANewConfigurationState) {
  auto properties = makeStore();
  auto other = makeStore();
  const std::uint64_t first = properties->configurationState();
  EXPECT_NE(first, 0u);
  EXPECT_NE(other->configurationState(), first);
  // A plain read must leave the state alone, or readers would discard what they derived although
  // nothing changed.
  properties->excludedLifecycleClasses();
  EXPECT_EQ(properties->configurationState(), first);

  properties->addOverrides(
      {{"QVXExcludedLifecycleClasses", Value(platform::ValueArray{Value("Basket")})}});
  const std::uint64_t overridden = properties->configurationState();
  EXPECT_NE(overridden, first);
  // The override is gone again, yet the state is neither overridden nor first: a reset moves on to
  // a new state instead of returning to the old one.
  properties->reset();
  EXPECT_NE(properties->configurationState(), overridden);
  EXPECT_NE(properties->configurationState(), first);

  // Asked before the variable exists, so the answer is false. The store that answers true is built
  // after the variable is set.
  EXPECT_FALSE(properties->readsFromEnvironment(PropertyModel::excludedLifecycleClasses));
  platform::ScopedEnvironmentValue excluded("QVXExcludedLifecycleClasses", "Splash,Login");
  EXPECT_TRUE(makeStore()->readsFromEnvironment(PropertyModel::excludedLifecycleClasses));
}

// Needs a file system that tells upper from lower case. Otherwise both names would be one file,
// and the broken text written near the end would destroy the "upper" value that the last check
// expects.
TEST_F(PropertyManagerTest, LowerCaseSettingsFileReplacesTheUpperCaseOne) {
  writeText("Info.plist", kInfoPlist);
  writePlist("Quorvane.plist",
             {{"QVXApplicationID", Value("upper")}, {"QVXHybridApplicationMode", Value("x")}});
  writePlist("quorvane.plist", {{"QVXApplicationID", Value("lower")}});
  auto properties = makeStore();
  EXPECT_EQ(properties->applicationId(), "lower");
  EXPECT_EQ(properties->hybridApplicationMode(), "cookies");  // not merged
  // The message says Quorvane.plist although the values came from quorvane.plist, so the logged
  // name does not tell which of the two was used.
  EXPECT_TRUE(logger_->contains(
      "info: Loading raw properties from Quorvane.plist: {QVXApplicationID = lower; }"));

  // The lower-case file still exists but cannot be parsed. Reset reads the files again and falls
  // back to the upper-case one, so a file must be readable to replace the other.
  writeText("quorvane.plist", "not a property list");
  properties->reset();
  EXPECT_EQ(properties->applicationId(), "upper");
}

// No source sets anything here. A read of the wrong type converts nothing: it returns false, 0 or
// an empty array and logs a warning.
TEST_F(PropertyManagerTest, ReadsOfOtherTypesAndUnknownNames) {
  auto properties = makeStore();
  logger_->take();
  EXPECT_FALSE(properties->getBoolProperty("QVXNoSuchKey"));
  // An unknown key gives two warnings, first as undefined and then as unreadable for the type. A
  // known key of another type, as in the next read, gives the second kind alone.
  EXPECT_EQ(logger_->take(),
            (std::vector<std::string>{
                "warning: Trying to access undefined property with key QVXNoSuchKey",
                "warning: Unable to get bool property for key QVXNoSuchKey"}));
  EXPECT_EQ(properties->getIntProperty("QVXLogLevel"), 0);
  EXPECT_EQ(logger_->take(),
            std::vector<std::string>{"warning: Unable to get int property for key QVXLogLevel"});
  // The raw getter stops short of the default: nothing sets QVXLogLevel, so it has no value, while
  // getStringProperty returns the default OFF. Neither case is an error, hence the empty log.
  EXPECT_FALSE(properties->getStringPropertyRaw("QVXLogLevel").has_value());
  EXPECT_EQ(properties->getStringProperty("QVXLogLevel"), "OFF");
  EXPECT_FALSE(properties->environmentId().has_value());
  EXPECT_TRUE(logger_->take().empty());
  // An empty answer of the right type is silent, whereas QVXAutoStart is a bool key and warns. The
  // two reads together therefore log one line.
  EXPECT_TRUE(properties->getMixedArrayProperty("QVXPublicKeyPins").empty());
  EXPECT_TRUE(properties->getStringArrayProperty("QVXAutoStart").empty());
  EXPECT_EQ(logger_->take(), std::vector<std::string>{
                                 "warning: Unable to get [String] property for key QVXAutoStart"});
}

TEST_F(PropertyManagerTest, OverridesAreValidatedAndTellTheirListeners) {
  auto properties = makeStore();
  std::vector<std::string> calls;
  properties->addPropertyChangeListener(
      "QVXBeaconURL", [&](const std::string& key) { calls.push_back("beacon:" + key); });
  properties->addPropertyChangeListener(
      "QVXApplicationID", [&](const std::string& key) { calls.push_back("app:" + key); });
  // NotAKey fails validation, but the valid entry beside it is still applied and announced.
  properties->addOverrides({{"QVXBeaconURL", Value("https://b")}, {"NotAKey", Value(1)}});
  EXPECT_EQ(calls, std::vector<std::string>{"beacon:QVXBeaconURL"});
  // Overrides add up over calls. This one brings no beacon URL, yet the beacon listener runs again
  // because its key is still overridden. The calls follow key order, QVXApplicationID before
  // QVXBeaconURL, although the beacon listener was registered first.
  properties->addOverrides({{"QVXApplicationID", Value("app")}, {"QVXAllowAnyCert", Value("yes")}});
  EXPECT_EQ(calls, (std::vector<std::string>{"beacon:QVXBeaconURL", "app:QVXApplicationID",
                                             "beacon:QVXBeaconURL"}));
  // The text "yes" was converted by validation on the way in, so the listing below shows it as 1.
  EXPECT_TRUE(properties->shouldAllowAnyCert());
  EXPECT_TRUE(logger_->contains(
      "info: Updated property manager overrides, current overrides are: {QVXAllowAnyCert = 1; "
      "QVXApplicationID = app; QVXBeaconURL = https://b; }"));
  // Reset calls no listener: the URL changes back to its empty default while the count stays at
  // three. Code that depends on a listener does not hear of a reset.
  properties->reset();
  EXPECT_EQ(properties->beaconUrl(), "");
  EXPECT_EQ(calls.size(), 3u);
}

// Kept answers (the filter list, the opt-in flag) follow every override and every reset, and a
// value from the environment is still read, and logged, on each call.
TEST_F(PropertyManagerTest, KeptAnswersFollowWritesAndResets) {
  writePlist("Info.plist", {{"QVXURLFilters", Value(platform::ValueArray{Value("a\\.example")})},
                            {"QVXUserOptIn", Value(true)}});
  auto properties = makeStore();
  // The getter returns a pointer. The second comparison below leaves it undereferenced, so it asks
  // for the very same list and not merely for equal contents.
  const auto first = properties->urlFilterList();
  EXPECT_EQ(*first, std::vector<std::string>{"a\\.example"});
  EXPECT_EQ(properties->urlFilterList(), first);  // the same list while nothing changed
  EXPECT_TRUE(properties->isUserOptIn());

  properties->addOverrides({{"QVXURLFilters", Value(platform::ValueArray{Value("b")})},
                            {"QVXUserOptIn", Value(false)}});
  EXPECT_EQ(*properties->urlFilterList(), std::vector<std::string>{"b"});
  EXPECT_FALSE(properties->isUserOptIn());

  // The new file has no QVXURLFilters entry. Reset must forget the override "b" and the list kept
  // from the first file alike, which leaves the empty default.
  writePlist("Info.plist", {{"QVXUserOptIn", Value(true)}});
  properties->reset();
  EXPECT_TRUE(properties->urlFilterList()->empty());
  EXPECT_TRUE(properties->isUserOptIn());

  // Set only now, because the store above has to answer without the environment; a new store is
  // built to pick the variables up.
  platform::ScopedEnvironmentValue optIn("QVXUserOptIn", "false");
  platform::ScopedEnvironmentValue filters("QVXURLFilters", "c,d");
  auto fromEnvironment = makeStore();
  logger_->take();
  // Two passes with two getters must log two lines each. If the second pass were answered from a
  // kept value, its log would be shorter.
  for (int read = 0; read < 2; ++read) {
    EXPECT_FALSE(fromEnvironment->isUserOptIn());
    EXPECT_EQ(*fromEnvironment->urlFilterList(), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(logger_->take().size(), 2u);
  }
}

// QVXApplicationID is present but empty and is not reported, so presence is what counts for a
// mandatory key. QVXEnvironmentID is empty as well, yet the hybrid cookie check treats it as not
// configured.
TEST_F(PropertyManagerTest, MandatoryKeysCountWhenPresentEvenIfEmpty) {
  writePlist("Info.plist", {{"QVXApplicationID", Value("")},
                            {"QVXEnableEnvironmentIdSupport", Value(true)},
                            {"QVXHybridApplication", Value(true)},
                            {"QVXStartupWithStelkEnabled", Value(true)},
                            {"QVXEnvironmentID", Value("")}});
  auto properties = makeStore();
  logger_->take();
  EXPECT_FALSE(properties->hasMandatoryProperties());
  EXPECT_EQ(logger_->take(),
            (std::vector<std::string>{
                "severeForced: Missing mandatory property beaconUrl!",
                "severeForced: Hybrid app has startupWithStelkEnabled set but no environmentId "
                "configured; 3rd-gen cookies will not be created until it's set"}));
  // Supplies the URL and a non-empty environment id. The application id stays empty, and the check
  // still passes without a message.
  properties->addOverrides(
      {{"QVXBeaconURL", Value("https://b")}, {"QVXEnvironmentID", Value("e")}});
  logger_->take();
  EXPECT_TRUE(properties->hasMandatoryProperties());
  EXPECT_TRUE(logger_->take().empty());
}

TEST_F(PropertyManagerTest, PresenceSwitchesAndNegatedGetters) {
  writeText("Info.plist", kInfoPlist);
  // This text converts to no bool, yet the switch turns on, because the getter asks whether the
  // key is present and not what it says.
  platform::ScopedEnvironmentValue frame("QVXDebugFrameHighlight", "no thanks");
  auto properties = makeStore();
  EXPECT_TRUE(properties->shouldDebugMask());            // present with the value false
  EXPECT_TRUE(properties->shouldDebugFrameHighlight());  // any environment text
  EXPECT_FALSE(properties->shouldUseNewVcImplementation());
  // These getters state the opposite of their key: with QVXDisableAppStateTracking unset tracking
  // is on, and the override to true below turns it off.
  EXPECT_TRUE(properties->isAppStateTrackingAndANRDetectionEnabled());
  EXPECT_TRUE(properties->isWebRequestsInstrumentationV2Enabled());
  properties->addOverrides({{"QVXDisableAppStateTracking", Value(true)}});
  EXPECT_FALSE(properties->isAppStateTrackingAndANRDetectionEnabled());
  EXPECT_TRUE(properties->isAutoStart());  // "YES" in Info.plist
  EXPECT_EQ(properties->viewContextMinDurationMilliseconds(), 100);
}

TEST_F(PropertyManagerTest, DumpShowsSourcesWithoutSecrets) {
  writeText("Info.plist", kInfoPlist);
  platform::ScopedEnvironmentValue cookie("QVXMonitorCookie", "cookie-secret");
  platform::ScopedEnvironmentValue mode("OS_ACTIVITY_MODE", "disable");
  auto properties = makeStore();
  std::vector<std::string> construction = logger_->take();
  auto infoLine = std::find_if(construction.begin(), construction.end(), [](const std::string& l) {
    return l.rfind("info: Loading raw properties from Info.plist: ", 0) == 0;
  });
  // Stops the test here when the line was not logged, since the checks below dereference the
  // iterator.
  ASSERT_NE(infoLine, construction.end());
  // A foreign key is listed by name alone, so its value s3cr3t must not show, while an agent key
  // is printed with its value.
  EXPECT_NE(infoLine->find("SomeSdkApiKey; "), std::string::npos);
  EXPECT_EQ(infoLine->find("s3cr3t"), std::string::npos);
  EXPECT_NE(infoLine->find("QVXFlavor = flutter; "), std::string::npos);
  EXPECT_TRUE(std::find(construction.begin(), construction.end(),
                        "info: Tried to overload non-agent property with SomeSdkApiKey") !=
              construction.end());

  // Gives the dump an override to list and triggers the warning expected as its last line.
  properties->addOverrides({{"QVXAllowAnyCert", Value(true)}});
  logger_->take();
  properties->log();
  std::vector<std::string> dump = logger_->take();
  // Returns the index of an exact line, or dump.size() when it is absent. Less than the size
  // therefore means found, and equal to the size means not printed.
  auto at = [&](const std::string& line) {
    return std::find(dump.begin(), dump.end(), line) - dump.begin();
  };
  // The fixed positions 0 to 7 are read next, so a shorter dump has to end the test first.
  ASSERT_GE(dump.size(), 8u);
  EXPECT_EQ(dump[0], "info: Property manager cache:");
  EXPECT_EQ(dump[1],
            "info: Environment overrides: [(OS_ACTIVITY_MODE, disable), (QVXMonitorCookie, "
            "********)]");
  EXPECT_EQ(dump[2], "info: key=OS_ACTIVITY_MODE value=disable");
  EXPECT_EQ(dump[3], "info: key=QVXMonitorCookie value=********");
  EXPECT_EQ(dump[4], "osLogDisabled: ");
  EXPECT_EQ(dump[5], "info: Override cache: [(QVXAllowAnyCert, 1)]");
  EXPECT_EQ(dump[6], "info: Quorvane plist cache: []");
  // Starting with QVXApplicationID also shows that validation removed CFBundleIdentifier, which
  // would sort ahead of it. The rest of the list is left open.
  EXPECT_EQ(dump[7].rfind("info: Info plist cache: [(QVXApplicationID, info-app), ", 0), 0u);
  size_t resolved = at("info: Resolved public property constants:");
  EXPECT_EQ(dump[resolved + 1], "info: key=QVXLogLevel value=INFO");
  // QVXAppStartMaxFirstStageDuration is a public key and appears with its default.
  // QVXExcludedSRControls is not public, so even its default must stay out of the dump.
  EXPECT_LT(at("info: key=QVXAppStartMaxFirstStageDuration value=60"), dump.size());
  EXPECT_EQ(at("info: key=QVXExcludedSRControls value=()"), static_cast<long>(dump.size()));
  EXPECT_EQ(dump.back().rfind("warningForced: QVXAllowAnyCert is on", 0), 0u);
  // Scans the whole dump, so a line added later cannot print the cookie unmasked either.
  for (const std::string& line : dump) EXPECT_EQ(line.find("cookie-secret"), std::string::npos);
}

// Three readers run against a single writing thread. Whatever the timing, a reader must see a
// complete configuration, never one that is half cleared by a reset.
TEST_F(PropertyManagerTest, ReadsRunWhileOverridesAndResetsChangeTheStore) {
  writeText("Info.plist", kInfoPlist);
  auto properties = makeStore();
  std::atomic<bool> stop{false};
  std::atomic<int> listened{0};
  properties->addPropertyChangeListener("QVXFlavor", [&](const std::string&) { ++listened; });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // The override is either in place (maui) or dropped by a reset (flutter); an empty text
        // would mean a read in the middle of a change. The application id comes from Info.plist
        // alone, so it may not vary even while a reset runs.
        std::string flavor = properties->flavor();
        EXPECT_TRUE(flavor == "flutter" || flavor == "maui") << flavor;
        EXPECT_EQ(properties->applicationId(), "info-app");
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    properties->addOverrides({{"QVXFlavor", Value("maui")}});
    // Runs for i = 0, 10, ... 190, which makes 20 resets between the 200 overrides.
    if (i % 10 == 0) properties->reset();
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  // One call per override and none for the 20 resets. The count is read without waiting, so
  // listeners must have finished by the time addOverrides returns.
  EXPECT_EQ(listened.load(), 200);
}

}  // namespace
}  // namespace qvx

/*
 * Checks the settings that the property store works out from several others, or from loaded
 * frameworks, instead of reading them from one key. The first two tests walk a table: reset the
 * store, add a row's overrides, then compare the derived answers. The third writes framework
 * bundles to disk and asks for the replay version found in them. Log lines are taken before a
 * checked call, so that a comparison sees just what that call logged.
 */
#include <gtest/gtest.h>

#include "platform/foundation/system/bundle.h"
#include "tests/agent/core/PropertyManager/property_store_fixture.h"

namespace qvx {
namespace {

using platform::Value;

using DerivedPropertiesTest = PropertyStoreTest;

// A missing and an empty flavor both mean plain without a warning. "rn" is a result code and not a
// flavor name, and "Flutter" differs in case from the known name, so both fall back to "pl" with a
// warning.
TEST_F(DerivedPropertiesTest, FlavorDecidesTheFrameworkSwitches) {
  struct Row {
    std::optional<const char*> flavor;
    const char* code;
    bool warned;
    bool viewContext;
    bool cacheAppStart;
    bool nativeTouches;
  };
  const Row rows[] = {
      {std::nullopt, "pl", false, true, false, true},
      {"", "pl", false, true, false, true},
      {"react_native", "rn", false, false, true, false},
      {"flutter", "fl", false, false, true, false},
      {"maui", "ma", false, false, false, false},
      {"cordova", "cd", false, true, false, false},
      {"xamarin", "xm", false, true, false, false},
      {"swiftui", "su", false, true, false, true},
      {"plain", "pl", false, true, false, true},
      {"rn", "pl", true, true, false, true},
      {"Flutter", "pl", true, true, false, true},
  };
  auto properties = makeStore();
  for (const Row& row : rows) {
    // Drops the overrides of the row before; without this the flavor would leak into a row that
    // sets none.
    properties->reset();
    if (row.flavor) properties->addOverrides({{"QVXFlavor", Value(*row.flavor)}});
    logger_->take();
    EXPECT_EQ(properties->filteredFlavor(), row.code) << row.flavor.value_or("(none)");
    std::vector<std::string> expected;
    if (row.warned) {
      expected.push_back(std::string("warning: Invalid value (") + *row.flavor +
                         ") for property key QVXFlavor -> defaulting to plain");
    }
    // Comparing the whole list also catches a repeated or unexpected warning. Lines logged by the
    // three checks below are discarded by the next row's take().
    EXPECT_EQ(logger_->take(), expected);
    EXPECT_EQ(properties->shouldAutoInstrumentViewContext(), row.viewContext) << row.code;
    EXPECT_EQ(properties->shouldCacheAppStartEvent(), row.cacheAppStart) << row.code;
    EXPECT_EQ(properties->shouldTrackNativeTouches(), row.nativeTouches) << row.code;
  }
}

// The rows fix the order of name sources: QVXApplicationName, CFBundleName, CFBundleDisplayName,
// QVXApplicationID, then empty text. Instrumentation is off when the disabling key is set or when
// the four switches are false, but location alone turns it on again. Either of the two tagging
// keys allows subclass tagging.
TEST_F(DerivedPropertiesTest, CombinedSettings) {
  struct Row {
    platform::ValueDict overrides;
    std::string appName;
    bool instrumentAnything;
    bool subclassTagging;
  };
  const Row rows[] = {
      {{}, "", true, false},
      {{{"QVXApplicationID", Value("id")}}, "id", true, false},
      {{{"CFBundleDisplayName", Value("Display")}, {"QVXApplicationID", Value("id")}},
       "Display",
       true,
       false},
      {{{"CFBundleName", Value("Bundle")}, {"CFBundleDisplayName", Value("Display")}},
       "Bundle",
       true,
       false},
      {{{"QVXApplicationName", Value("Name")}, {"CFBundleName", Value("Bundle")}},
       "Name",
       true,
       false},
      {{{"QVXDisableAutoInstrumentation", Value(true)}, {"QVXSubclassTagging", Value(true)}},
       "",
       false,
       true},
      {{{"QVXInstrumentLifecycleMonitoring", Value(false)},
        {"QVXInstrumentWebRequestTiming", Value(false)},
        {"QVXInstrumentAutoUserAction", Value(false)},
        {"QVXInstrumentWebViewTiming", Value(false)},
        {"QVX_AllowSubclassTagging", Value(true)}},
       "",
       false,
       true},
      {{{"QVXInstrumentLifecycleMonitoring", Value(false)},
        {"QVXInstrumentWebRequestTiming", Value(false)},
        {"QVXInstrumentAutoUserAction", Value(false)},
        {"QVXInstrumentWebViewTiming", Value(false)},
        {"QVXInstrumentGPSLocation", Value(true)}},
       "",
       true,
       false},
  };
  auto properties = makeStore();
  for (const Row& row : rows) {
    properties->reset();
    properties->addOverrides(row.overrides);
    EXPECT_EQ(properties->configuredApplicationName(), row.appName);
    EXPECT_EQ(properties->shouldInstrumentAnything(), row.instrumentAnything) << row.appName;
    EXPECT_EQ(properties->fusedShouldAllowSubclassTagging(), row.subclassTagging) << row.appName;
  }

  // There is no reset here, so the last row's overrides are still in place. Each filter string
  // becomes its own dictionary, in the given order.
  properties->addOverrides({{"QVXURLFilters", Value::array({"a.example", "b.example"})}});
  EXPECT_EQ(Value(properties->urlFiltersDict()),
            Value::array({Value::dict({{"Url Name", "a.example"}, {"Filter", 4}}),
                          Value::dict({{"Url Name", "b.example"}, {"Filter", 4}})}));
}

TEST_F(DerivedPropertiesTest, ReplayVersionFromTheLoadedFrameworks) {
  // Writes an Info.plist into a new folder and registers it as a framework, which is how
  // allFrameworks() comes to include it.
  auto framework = [this](const std::string& folder, platform::ValueDict info) {
    std::string path = layout_.deviceRoot + "/../Frameworks/" + folder;
    std::filesystem::create_directories(path);
    EXPECT_TRUE(platform::PropertyListSerialization::writePropertyListToFile(
                    Value(std::move(info)), path + "/Info.plist",
                    platform::PropertyListSerialization::Format::Xml)
                    .ok());
    return platform::Bundle::registerFramework(path);
  };
  auto other = framework("Other.framework", {{"CFBundleName", Value("Other")},
                                             {"QVXSessionReplayVersion", Value("1.2.3.4")}});
  auto noVersion = framework("R1.framework", {{"CFBundleName", Value("QuorvaneSessionReplay")}});
  auto replay = framework("R2.framework", {{"CFBundleName", Value("QuorvaneSessionReplay")},
                                           {"QVXSessionReplayVersion", Value("8.349.1.1706")}});
  auto properties = makeStore();
  logger_->take();
  // Asked before R3 and R4 are registered, so their versions can't interfere. Other.framework has
  // a version but the wrong name, and R1 has the name but no version; both are passed over without
  // a log line.
  EXPECT_EQ(properties->getReplayAgentVersion(platform::Bundle::allFrameworks()),
            (std::vector<std::string>{"8", "349", "1", "1706"}));
  EXPECT_EQ(properties->getReplayAgentVersionString({other, noVersion, replay}), "8.349.1.1706");
  EXPECT_EQ(properties->getReplayAgentVersionString({}), "");
  EXPECT_TRUE(logger_->take().empty());

  auto shortVersion = framework("R3.framework", {{"CFBundleName", Value("QuorvaneSessionReplay")},
                                                 {"QVXSessionReplayVersion", Value("8.349.1")}});
  // A malformed version ends the search: three parts give a warning and an empty result, even
  // though the valid R2 follows in the list.
  EXPECT_TRUE(properties->getReplayAgentVersion({shortVersion, replay}).empty());
  EXPECT_EQ(logger_->take(), std::vector<std::string>{
                                 "warning: Invalid replay agent version string format: 8.349.1"});
  auto doubled = framework("R4.framework", {{"CFBundleName", Value("QuorvaneSessionReplay")},
                                            {"QVXSessionReplayVersion", Value("8..349.1.2.")}});
  // Empty parts are dropped before counting, so "8..349.1.2." leaves 8, 349, 1 and 2, which is a
  // valid four-part version.
  EXPECT_EQ(properties->getReplayAgentVersionString({doubled}), "8.349.1.2");
}

}  // namespace
}  // namespace qvx

/*
 * Runs the data provider and the event modifier chain against real objects, with only the
 * jailbreak detector and the logger replaced by recorders. The provider test writes its own
 * Info.plist, reloads the main bundle and then builds the provider, in that order, because the
 * facts come from that bundle. The modifier test passes dictionaries through a chain of handlers
 * and removes them by the identifier that registration returned.
 */
#include <gtest/gtest.h>

#include <memory>

#include "agent/ios-core/Enrichment/basic_data_provider.h"
#include "agent/ios-core/Enrichment/modify_event_handler.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "tests/agent/core/Events/event_fixtures.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// Answers true so that a later override to false is visible, and counts the calls so that a
// repeated query can be told from a remembered answer.
class CountingJailbreakDetector final : public JailbreakDetectorProtocol {
 public:
  bool isDeviceJailBroken() override {
    ++calls;
    return true;
  }
  int calls = 0;
};

TEST(BasicDataProviderTest, BundleFactsAreReadOnceAndSettable) {
  const auto layout = platform::AppSandbox::setUpFresh("FactsApp");
  // The plist covers three cases: two usable strings, an executable name of the wrong type (the
  // number 5), and no short version key at all.
  ASSERT_TRUE(platform::PropertyListSerialization::writePropertyListToFile(
                  Value(ValueDict{{"CFBundleIdentifier", "com.example.facts"},
                                  {"CFBundleVersion", "77"},
                                  {"CFBundleExecutable", 5}}),
                  layout.bundle + "/Info.plist",
                  platform::PropertyListSerialization::Format::Xml)
                  .ok());
  platform::Bundle::reloadMain();
  auto logger = std::make_shared<RecordingLogger>();
  auto detector = std::make_shared<CountingJailbreakDetector>();
  BasicDataProvider provider(detector, logger);
  EXPECT_EQ(provider.appBundle(), "com.example.facts");
  EXPECT_EQ(provider.appVersion(), "77");
  // The second pass must add neither a log line nor a detector call, so a failed lookup has to be
  // remembered just like a successful one.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(provider.appShortVersion(), std::nullopt);
    EXPECT_EQ(provider.executableName(), std::nullopt) << "not a string";
    EXPECT_TRUE(provider.isDeviceRooted());
  }
  EXPECT_EQ(logger->take(),
            (std::vector<std::string>{"warning: unable to find CFBundleShortVersionString in main "
                                      "bundle -> fallback to empty string",
                                      "warning: Couldn't fetch executable name"}));
  EXPECT_EQ(detector->calls, 1);
  provider.setAppShortVersion("2.0");
  provider.setDeviceRooted(false);
  EXPECT_EQ(provider.appShortVersion(), "2.0");
  EXPECT_FALSE(provider.isDeviceRooted());
  EXPECT_EQ(provider.agentVersion(), "8.349.1.1003");
  EXPECT_EQ(provider.deviceManufacturer(), "Apple");
}

TEST(ModifyEventHandlerTest, ChainsInOrderAndRemovesByIdentifier) {
  ModifyEventHandler handler;
  EXPECT_FALSE(handler.hasModifiers());
  EXPECT_EQ(handler.modify(ValueDict{{"a", 1}}), (ValueDict{{"a", 1}}));
  EXPECT_EQ(handler.modify(std::nullopt), std::nullopt);
  const std::string first = handler.setHandler([](ValueDict d) {
    d["seen"] = Value::array({"first"});
    return d;
  });
  // Appends to the array that the first handler creates. In the reverse order the first handler's
  // assignment would overwrite this entry, so the result proves the order of the chain.
  handler.setHandler([](ValueDict d) {
    d["seen"].append("second");
    return d;
  });
  EXPECT_TRUE(handler.hasModifiers());
  EXPECT_EQ(handler.modify(ValueDict{})->at("seen"), Value::array({"first", "second"}));
  // An unknown identifier and a second removal of the same one must both leave the other handlers
  // in place.
  for (const std::string& id : {std::string("never-issued"), first, first}) handler.removeHandler(id);
  // The input brings its own empty array, since the handler that used to create it is gone.
  EXPECT_EQ(handler.modify(ValueDict{{"seen", Value::array()}})->at("seen"), Value::array({"second"}));
}

}  // namespace
}  // namespace qvx

/*
 * Checks how Bundle finds resources, reads Info.plist and keeps its list of frameworks, all within
 * the fixture's sandbox. Bundle::main() follows the current sandbox and reads the property list
 * once, so a test that changes the file after that first read must call reloadMain before it can
 * see the change. Files are planted with writeHostFile, because the app side may not write into
 * its own bundle.
 */
#include "platform/foundation/system/bundle.h"

#include <gtest/gtest.h>

#include "platform/foundation/values/property_list_serialization.h"
#include "tests/platform/foundation/system/sandbox_fixture.h"

namespace platform {
namespace {

using BundleTest = SandboxTest;

// Holds a string, an integer, a boolean and an array, so the tests can tell whether each value
// keeps its type and does not turn into text or a number.
constexpr const char* kInfoXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.example.demo</string>
  <key>CFBundleShortVersionString</key><string>2.1</string>
  <key>QVXAppStartMaxFirstStageDuration</key><integer>10</integer>
  <key>QVXCrashReporting</key><true/>
  <key>UIBackgroundModes</key><array><string>fetch</string></array>
</dict>
</plist>
)";

TEST_F(BundleTest, ResourceLookupIsCaseSensitive) {
  writeHostFile(layout_.bundle + "/Quorvane.plist", "upper");
  auto bundle = Bundle::main();
  EXPECT_EQ(bundle->bundlePath(), layout_.bundle);
  EXPECT_EQ(bundle->resourcePath(), layout_.bundle);
  EXPECT_EQ(bundle->pathForResource("Quorvane", "plist"), layout_.bundle + "/Quorvane.plist");
  // The extension may come with or without its dot; both forms find the same file.
  EXPECT_EQ(bundle->pathForResource("Quorvane", ".plist"), layout_.bundle + "/Quorvane.plist");
  EXPECT_FALSE(bundle->pathForResource("quorvane", "plist").has_value());
  // From here two names that differ only in case lie side by side, which needs a host file system
  // that tells them apart.
  writeHostFile(layout_.bundle + "/quorvane.plist", "lower");
  EXPECT_EQ(bundle->pathForResource("quorvane", "plist"), layout_.bundle + "/quorvane.plist");
  // The contents, and not just the path, show which of the two files was found.
  EXPECT_EQ(readHostFile(*bundle->pathForResource("Quorvane", "plist")), "upper");
  EXPECT_FALSE(bundle->pathForResource("Quorvane", "PLIST").has_value());
  EXPECT_FALSE(bundle->pathForResource("", "plist").has_value());
}

TEST_F(BundleTest, InfoDictionaryFromXmlAndBinaryFiles) {
  // Without an Info.plist the dictionary is none and the identifier is empty; the bundle itself
  // still exists.
  EXPECT_TRUE(Bundle::main()->infoDictionary().isNone());
  EXPECT_FALSE(Bundle::main()->bundleIdentifier().has_value());

  writeHostFile(layout_.bundle + "/Info.plist", kInfoXml);
  // The lines above have already read the bundle without its file, so the new one shows only after
  // a reload.
  Bundle::reloadMain();
  auto xml = Bundle::main();
  EXPECT_EQ(xml->bundleIdentifier(), "com.example.demo");
  EXPECT_EQ(xml->objectForInfoDictionaryKey("CFBundleShortVersionString"), Value("2.1"));
  EXPECT_TRUE(xml->objectForInfoDictionaryKey("QVXCrashReporting").isBool());
  EXPECT_TRUE(xml->objectForInfoDictionaryKey("QVXAppStartMaxFirstStageDuration").isInteger());
  EXPECT_TRUE(xml->objectForInfoDictionaryKey("Missing").isNone());

  const Value info = xml->infoDictionary();
  // Writes the parsed values back over the same path in binary form, so the comparison after the
  // reload tests a full round from XML through Value to binary.
  ASSERT_TRUE(PropertyListSerialization::writePropertyListToFile(
                  info, layout_.bundle + "/Info.plist", PropertyListSerialization::Format::Binary)
                  .ok());
  // rfind with position 0 matches only at the start, so this tests for the prefix that marks a
  // binary property list.
  ASSERT_EQ(readHostFile(layout_.bundle + "/Info.plist").rfind("bplist00", 0), 0u);
  // Compares the pointers: the file has changed on disk, yet main() hands out the same object.
  EXPECT_EQ(Bundle::main(), xml);  // read once until reloaded
  Bundle::reloadMain();
  EXPECT_EQ(Bundle::main()->infoDictionary(), info);

  writeHostFile(layout_.bundle + "/Info.plist", "not a property list");
  Bundle::reloadMain();
  // A file that cannot be parsed gives none; the dictionary read before it does not linger.
  EXPECT_TRUE(Bundle::main()->infoDictionary().isNone());
}

TEST_F(BundleTest, NewSandboxGivesItsOwnMainBundle) {
  writeHostFile(layout_.bundle + "/Info.plist", kInfoXml);
  EXPECT_EQ(Bundle::main()->bundleIdentifier(), "com.example.demo");
  // The fresh sandbox replaces the fixture's, and main() must follow it without a call to
  // reloadMain.
  const auto other = AppSandbox::setUpFresh("Other");
  EXPECT_EQ(Bundle::main()->bundlePath(), other.bundle);
  EXPECT_FALSE(Bundle::main()->bundleIdentifier().has_value());
  std::filesystem::remove_all(other.deviceRoot);
}

TEST_F(BundleTest, RegisteredFrameworksAreListedWithTheirInfo) {
  EXPECT_TRUE(Bundle::allFrameworks().empty());
  const std::string replay = frameworksFolder() + "/QuorvaneSessionReplay.framework";
  writeHostFile(replay + "/Info.plist",
                R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                R"(<key>CFBundleName</key><string>QuorvaneSessionReplay</string>)"
                R"(<key>QVXSessionReplayVersion</key><string>1.2.3</string></dict></plist>)");
  const std::string plain = frameworksFolder() + "/Plain.framework";
  std::filesystem::create_directories(plain);

  // A framework needs only its folder to be registered, not an Info.plist; a path with no folder
  // gives null and adds nothing to the list.
  ASSERT_NE(Bundle::registerFramework(plain), nullptr);
  ASSERT_NE(Bundle::registerFramework(replay), nullptr);
  EXPECT_EQ(Bundle::registerFramework(frameworksFolder() + "/None"), nullptr);
  const auto frameworks = Bundle::allFrameworks();
  ASSERT_EQ(frameworks.size(), 2u);
  // Index 0 is Plain, which was registered first although its folder was made second.
  EXPECT_TRUE(frameworks[0]->infoDictionary().isNone());
  EXPECT_EQ(frameworks[1]->objectForInfoDictionaryKey("QVXSessionReplayVersion"), Value("1.2.3"));
  EXPECT_EQ(frameworks[1]->objectForInfoDictionaryKey("CFBundleName"),
            Value("QuorvaneSessionReplay"));
  // The framework's files are readable to the app as they are.
  EXPECT_EQ(Bundle::bundleWithPath(frameworks[1]->bundlePath())->bundlePath(),
            frameworks[1]->bundlePath());
}

}  // namespace
}  // namespace platform

/*
 * Asks for the bundle of one class that names a library image and of one that does not, before and
 * after a framework folder is registered. Registered frameworks are shared state, so the test
 * clears them at both ends.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/runtime/runtime.h"

namespace platform {
namespace {

// A class of a framework's library finds the registered framework folder of that name; other
// classes find the main bundle.
TEST(BundleForClassTest, TheImageNamesTheRegisteredFramework) {
  // The library libBundleProbeKit.so is to match the folder BundleProbeKit.framework.
  Class* framed = ClassBuilder<>("BundleProbe.Framed", NSObject::staticClass())
                      .image("/opt/app/libBundleProbeKit.so")
                      .registerClass();
  Class* appClass = ClassBuilder<>("BundleProbe.Plain", NSObject::staticClass()).registerClass();
  AppSandbox::setUpFresh("BundleProbe");
  Bundle::removeAllFrameworks();
  // With no framework registered, even this class falls back to the main bundle.
  EXPECT_EQ(Bundle::bundleForClass(framed)->bundlePath(), Bundle::main()->bundlePath());

  const std::string folder = AppSandbox::temporaryDirectory() + "/BundleProbeKit.framework";
  std::filesystem::create_directories(folder);
  auto framework = Bundle::registerFramework(folder);
  ASSERT_TRUE(framework);
  EXPECT_EQ(Bundle::bundleForClass(framed), framework);
  EXPECT_EQ(Bundle::bundleForClass(appClass)->bundlePath(), Bundle::main()->bundlePath());
  EXPECT_EQ(Bundle::bundleForClass(nullptr)->bundlePath(), Bundle::main()->bundlePath());
  // This path is not the registered folder; the name alone makes the match.
  EXPECT_EQ(Bundle::bundleForImage("/System/Library/Frameworks/BundleProbeKit.framework/BundleProbeKit"),
            framework);
  Bundle::removeAllFrameworks();
}

}  // namespace
}  // namespace platform

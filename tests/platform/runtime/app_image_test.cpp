#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/runtime/runtime.h"

namespace platform {
namespace {

// App classes are registered before the sandbox exists; their image follows the main bundle.
TEST(AppImageTest, AnAppClassLiesInTheMainBundleExecutable) {
  Class* cls = ClassBuilder<>("Shop.AppImageController", NSObject::staticClass())
                   .image(kAppExecutableImage)
                   .registerClass();
  const auto layout = AppSandbox::setUpFresh("Shop");
  EXPECT_EQ(std::string(class_getImageName(cls)), AppSandbox::bundlePath() + "/Shop");

  std::ofstream(AppSandbox::bundlePath() + "/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleExecutable</key><string>ShopBinary</string></dict></plist>\n";
  Bundle::reloadMain();
  EXPECT_EQ(std::string(class_getImageName(cls)), AppSandbox::bundlePath() + "/ShopBinary");
  // Other classes keep the image they were registered with.
  EXPECT_EQ(class_getImageName(ClassBuilder<>("Shop.RunTimeClass", cls).registerClass()), nullptr);
}

}  // namespace
}  // namespace platform

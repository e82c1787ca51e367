#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/device.h"

namespace platform {

// Every test runs in a new simulated device with a new app ("TestApp") below $QVX_TEST_TMP.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layout_ = AppSandbox::setUpFresh("TestApp");
    Device::current().reset();
  }
  void TearDown() override {
    Bundle::removeAllFrameworks();
    std::error_code ec;
    std::filesystem::remove_all(layout_.deviceRoot, ec);
    std::filesystem::remove_all(frameworksFolder(), ec);
  }
  // A folder outside the device for framework bundles of this test.
  std::string frameworksFolder() const { return layout_.deviceRoot + "-frameworks"; }

  // Test-side file set-up (bundle contents, device files), bypassing the sandbox's rules.
  static void writeHostFile(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << contents;
  }
  static std::string readHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  SandboxLayout layout_;
};

}  // namespace platform

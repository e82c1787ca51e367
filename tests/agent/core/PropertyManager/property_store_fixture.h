/*
 * Gives each test a fresh app bundle on disk and builds property stores that read it. Tests write
 * their property lists first and call makeStore afterwards, since a store loads the files while it
 * is constructed. Stores made in one test share a single logger, so their lines end up in the same
 * log.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "agent/ios-core/PropertyManager/environment_reader.h"
#include "agent/ios-core/PropertyManager/plist_reader.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/PropertyManager/property_validator.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {

// A fresh app whose bundle holds the property lists a test writes, and a store built the way the
// agent builds it: real readers, real validator, a recording logger.
class PropertyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { layout_ = platform::AppSandbox::setUpFresh("ConfigApp"); }
  void TearDown() override { platform::Bundle::removeAllFrameworks(); }

  // Writes the text as it is, so it can also plant a file that is no valid property list. The
  // stream is a temporary that closes at the end of its statement, which puts the contents on disk
  // before the bundle is reloaded.
  void writeText(const std::string& name, const std::string& contents) {
    std::ofstream(layout_.bundle + "/" + name, std::ios::binary) << contents;
    platform::Bundle::reloadMain();
  }
  void writePlist(const std::string& name, const platform::ValueDict& contents,
                  platform::PropertyListSerialization::Format format =
                      platform::PropertyListSerialization::Format::Xml) {
    // A failed ASSERT leaves only this helper, so the bundle is not reloaded and the calling test
    // goes on with a recorded failure.
    ASSERT_TRUE(platform::PropertyListSerialization::writePropertyListToFile(
                    platform::Value(contents), layout_.bundle + "/" + name, format)
                    .ok());
    platform::Bundle::reloadMain();
  }
  std::unique_ptr<PropertyManager> makeStore() {
    return std::make_unique<PropertyManager>(std::make_shared<PropertyValidator>(logger_),
                                             std::make_shared<PlistReader>(logger_),
                                             std::make_shared<EnvironmentReader>(), logger_);
  }

  // Filled by SetUp; the write helpers take the bundle path from it.
  platform::SandboxLayout layout_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
};

}  // namespace qvx
